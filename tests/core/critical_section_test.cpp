// VCriticalSection: re-entrant for its owner, blocking for other threads.
#include <atomic>
#include <chrono>
#include <thread>

#include "vorn_test.h"

namespace {

// Makes lock and unlock public so the test can drive the section directly.
class Guarded : public VCriticalSection {
 public:
  using VCriticalSection::lock;
  using VCriticalSection::unlock;
};

// Copying is ruled out at compile time, as a copy would release the lock twice.
static_assert(!std::is_copy_constructible<VCriticalSection>::value, "a copy would release the lock twice");
static_assert(!std::is_copy_assignable<VCriticalSection>::value, "a copy would release the lock twice");

TEST(VCriticalSection, BlocksOtherThreadsUntilFullyReleased) {
  Guarded section;
  section.lock();
  section.lock();  // re-entrant
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section.lock();
    entered = true;
    section.unlock();
  });
  // The sleeps give the other thread time to try the lock; entered must stay false while either of
  // the two nested locks is held, and only the second unlock lets it in.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  section.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);  // still held once
  section.unlock();
  other.join();
  EXPECT_TRUE(entered);
}

}  // namespace
