// segment_guard.cpp -- fails the test run when a segment created by this process is left in /dev/shm.
#include "segment_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/shared_memory_internal.h"

namespace vorn::test {

namespace {

std::mutex& names_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::string>& created_names() {
  static std::set<std::string> names;
  return names;
}

void remember(const char* name) {
  std::lock_guard<std::mutex> lock(names_mutex());
  created_names().insert(name);
}

/// Installs the hook before any test and checks after the last one.
class SegmentLeakCheck : public ::testing::Environment {
 public:
  void SetUp() override { platform::segment_created_hook = &remember; }
  void TearDown() override {
    EXPECT_EQ(leftover_segments(), "") << "segments left in /dev/shm";
    platform::segment_created_hook = nullptr;
  }
};

// gtest owns the environment from here on.
[[maybe_unused]] ::testing::Environment* const leak_check =
    ::testing::AddGlobalTestEnvironment(new SegmentLeakCheck);

}  // namespace

bool segment_exists(const std::string& name) { return ::access(("/dev/shm/" + name).c_str(), F_OK) == 0; }

std::string leftover_segments() {
  std::lock_guard<std::mutex> lock(names_mutex());
  std::string left;
  for (const std::string& name : created_names())
    if (segment_exists(name)) left += " " + name;
  return left;
}

}  // namespace vorn::test
