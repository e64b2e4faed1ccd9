// shared_memory_test.cpp -- segment naming, ownership, lifetime, name checks and use across processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

#include <boost/interprocess/exceptions.hpp>

#include "VornSharedMemory.h"
#include "platform/shared_memory_internal.h"
#include "segment_guard.h"
#include "vorn_test.h"

namespace {

using boost::interprocess::interprocess_exception;
using Vorn::SharedMemory;
using vorn::test::segment_exists;

TEST(SharedMemory, NameIsFreshRandomUuidWithoutSlash) {
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  SharedMemory first(16), second(16);
  for (const SharedMemory* segment : {&first, &second}) {
    EXPECT_EQ(std::strlen(segment->id()), 36u);
    EXPECT_TRUE(std::regex_match(segment->id(), uuid4)) << segment->id();
    EXPECT_TRUE(segment_exists(segment->id()));
  }
  EXPECT_STRNE(first.id(), second.id());
}

TEST(SharedMemory, CreatedOnlyForItsUser) {
  SharedMemory segment(64);
  struct stat info {};
  ASSERT_EQ(::stat((std::string("/dev/shm/") + segment.id()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 64);
  // Space is reserved, not just a hole in a sparse file.
  EXPECT_GE(info.st_blocks * 512, 64);
}

TEST(SharedMemory, OwnerAndConsumerSeeTheSameBytes) {
  SharedMemory owner(1000);
  ASSERT_EQ(owner.size(), 1000u);
  ASSERT_NE(owner.data(), nullptr);
  {
    SharedMemory consumer{std::string(owner.id())};
    EXPECT_EQ(consumer.size(), 1000u);
    EXPECT_STREQ(consumer.id(), owner.id());
    static_cast<unsigned char*>(owner.data())[999] = 0xA5;
    EXPECT_EQ(static_cast<unsigned char*>(consumer.data())[999], 0xA5);
    static_cast<unsigned char*>(consumer.data())[0] = 0x5A;
    EXPECT_EQ(static_cast<unsigned char*>(owner.data())[0], 0x5A);
  }
  // The consumer only unmapped: the name still opens, with the bytes written before.
  SharedMemory again{std::string(owner.id())};
  EXPECT_EQ(static_cast<unsigned char*>(again.data())[0], 0x5A);
  // A leading "/" names the same segment.
  SharedMemory slashed{"/" + std::string(owner.id())};
  EXPECT_EQ(static_cast<unsigned char*>(slashed.data())[999], 0xA5);
}

TEST(SharedMemory, OwnerRemovesTheNameButMappingsKeepTheirBytes) {
  auto owner = std::make_unique<SharedMemory>(4096);
  const std::string name = owner->id();
  std::memset(owner->data(), 7, 4096);
  SharedMemory consumer(name);
  owner.reset();
  EXPECT_FALSE(segment_exists(name));
  EXPECT_THROW(SharedMemory{name}, interprocess_exception);
  const auto* bytes = static_cast<const unsigned char*>(consumer.data());
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[4095], 7);
}

TEST(SharedMemory, FailedCreationLeavesNothingBehind) {
  // Size 0 cannot be mapped; a petabyte cannot be reserved on /dev/shm. Both failures come after
  // the segment was created, so both must remove it again.
  EXPECT_THROW(SharedMemory{0}, interprocess_exception);
  EXPECT_THROW(SharedMemory{1ull << 50}, interprocess_exception);
  EXPECT_EQ(vorn::test::leftover_segments(), "");
}

TEST(SharedMemory, RefusesUnknownAndInvalidNames) {
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  EXPECT_THROW(SharedMemory{unknown}, interprocess_exception);
  const std::string invalid[] = {
      "", "/", "../etc/passwd", "a/b", "/a/b", std::string(256, 'a'), std::string("ab\0cd", 5),
  };
  for (const std::string& name : invalid) {
    EXPECT_THROW_MSG(SharedMemory{name}, interprocess_exception, "Invalid shared memory name");
  }
  // 255 bytes is a valid form; no such segment exists.
  EXPECT_THROW(SharedMemory{std::string(255, 'a')}, interprocess_exception);
}

TEST(SharedMemory, SecondProcessWritesAndReadsOneSegment) {
  SharedMemory owner(256);
  auto* bytes = static_cast<unsigned char*>(owner.data());
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<unsigned char>(i);
  const std::string name = owner.id();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reads what the parent wrote and answers in the upper half.
    int status = 0;
    try {
      SharedMemory consumer(name);
      auto* seen = static_cast<unsigned char*>(consumer.data());
      for (int i = 0; i < 128; ++i) {
        if (seen[i] != i) status = 2;
        seen[128 + i] = static_cast<unsigned char>(255 - i);
      }
    } catch (...) {
      status = 3;
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(bytes[128 + i], 255 - i) << i;
  // The child only consumed: the segment is still there.
  EXPECT_TRUE(segment_exists(name));
}

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
  return n;
}

// A process may hold many segments but few descriptors: none stays open once a segment is mapped.
TEST(SharedMemory, MappedSegmentsHoldNoDescriptor) {
  const size_t before = open_descriptors();
  std::vector<std::unique_ptr<SharedMemory>> segments;
  for (int i = 0; i < 8; ++i) {
    segments.push_back(std::make_unique<SharedMemory>(4096));
    segments.push_back(std::make_unique<SharedMemory>(std::string(segments.back()->id())));
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Copies through the segment's file reach the mapping's bytes; once the name is gone (its owner
// removed it), they go through the mapping instead.
TEST(SharedMemory, CopiesThroughTheFileOrTheMapping) {
  auto owner = std::make_unique<SharedMemory>(10000);
  SharedMemory consumer{std::string(owner->id())};
  std::vector<unsigned char> bytes(3000), back(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed);
    if (removed) owner.reset();
    vorn::platform::SegmentFile file(consumer);
    file.write(7000, bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(consumer.data()) + 7000, bytes.data(), bytes.size()),
              0);
    std::memset(static_cast<unsigned char*>(consumer.data()) + 7000, 0xEE, 10);
    file.read(7000, back.data(), back.size());
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + 10),
              std::vector<unsigned char>(10, 0xEE));
    EXPECT_TRUE(std::equal(back.begin() + 10, back.end(), bytes.begin() + 10));
    EXPECT_THROW(file.write(7001, bytes.data(), bytes.size()), interprocess_exception);
    EXPECT_THROW(file.read(10001, back.data(), 0), interprocess_exception);
  }
}

}  // namespace
