// Reading VBF and .dbl files: cut stacks, short data, stack format versions, claimed sizes the
// stored bytes cannot hold, and memory that stays flat while one open file is read again and again.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <fstream>
#include <functional>

#include "VBFFile.h"
#include "VornDbl.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::test::file_bytes;
using vorn::test::le;
using vorn::test::live_heap_bytes;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;

// Fixed part of a stack header in bytes: the magic and fields up to the next-stack position at
// 360. The name and description text follow it, so a stack's data starts at 368 plus their
// lengths.
constexpr uint64_t kStackHeader = 368;
// The version, rank and size fields are offsets inside a stack header, counted from the header's
// first byte; they are added to a header position such as 26 + 8.
constexpr uint64_t kVersionOffset = 16;
constexpr uint64_t kRankOffset = 20;
constexpr uint64_t kSizesOffset = 24;
// The 64-bit data size sits here; the footer is looked for that many bytes behind the data, so
// changing it moves where the reader expects the footer.
constexpr uint64_t kDataSizeOffset = 352;
// Offset of the 64-bit tag block position in the file header. The first stack header follows these
// 8 bytes, at 26 + 8 = 34.
constexpr uint64_t kMetaPosOffset = 26;  // behind a file header without description

// Fills all get_size(0) bytes of the stack's data with a pattern that keeps changing, so a
// misplaced or shifted read shows up in a byte compare.
boost::shared_ptr<VStackImp> ramp(int type, const std::vector<uint64_t>& sizes, const std::string& name) {
  auto stack = boost::make_shared<VStackImp>(0);
  stack->create(sizes, type);
  stack->set_name(name);
  unsigned char* p = stack->get_data_ptr();
  for (uint64_t i = 0; i < stack->get_size(0); ++i) p[i] = static_cast<unsigned char>(i * 7 + i / 5);
  return stack;
}

// Overwrites sizeof(T) bytes at offset with the value's little-endian bytes. The vector is not
// grown, so offset + sizeof(T) must lie inside it.
template <class T>
void put(std::vector<unsigned char>& bytes, uint64_t offset, T value) {
  const auto stored = le<T>(value);
  std::copy(stored.begin(), stored.end(), bytes.begin() + offset);
}

// Writes the stacks into a new file; returns the positions of their headers.
std::vector<uint64_t> write_file(const std::string& path,
                                 const std::vector<boost::shared_ptr<VStackImp>>& stacks,
                                 int compression = 0) {
  {
    // The writer lives in its own scope, so it is closed and the file is complete before it is
    // opened again for reading.
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->set_compression(compression, 6);
    for (const auto& stack : stacks) file->write(stack.get(), 0);
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  // The first header always sits right behind the file header. Each later one starts where the
  // stack before it ends, so n stacks need n - 1 calls to seek_to_end_of_stack.
  std::vector<uint64_t> positions = {26 + 8};
  for (size_t i = 0; i + 1 < stacks.size(); ++i) positions.push_back(file->seek_to_end_of_stack(i));
  return positions;
}

// Passes only if step throws a VornError with exactly this message and id. Returning normally is
// recorded as a failure, and an exception of another type leaves this function and fails the test.
void expect_error(const std::function<void()>& step, const char* message, int code) {
  try {
    step();
    ADD_FAILURE() << "no error";
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), message);
    EXPECT_EQ(e.get_id(), code);
  }
}

TEST(VbfReader, CutStackWithoutFooterFailsAloneWhenRead) {
  TempFolder folder;
  const std::string path = folder.file("cut.vbf");
  const auto a = ramp(VORN_DT_UINT16, {8, 4}, "a"), b = ramp(VORN_DT_UINT8, {8, 4}, "b");
  const auto c = ramp(VORN_DT_UINT8, {100, 10}, "c");
  const auto pos = write_file(path, {a, b, c});
  // A writer of stacks without footer, killed in the last stack's data: no tag block either.
  auto bytes = file_bytes(path);
  // A tag block position of zero means the file has no tag block.
  put<uint64_t>(bytes, kMetaPosOffset, 0);
  // Version 0 stacks have no footer, so the reader finds the end of stack 2 from its data size
  // alone.
  put<uint32_t>(bytes, pos[2] + kVersionOffset, 0);
  // The data of stack c starts behind the header and its one-byte name; its description is empty.
  const uint64_t data = pos[2] + kStackHeader + 1;
  // Keeps 600 of the 1000 data bytes (100 x 10 uint8), as if the writer died in the middle of the
  // data.
  bytes.resize(data + 600);
  put_file_bytes(path, bytes);

  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 3);
  // The first two stacks lie wholly before the cut and must still read byte for byte.
  const auto first = file->read(0, 0);
  EXPECT_EQ(0, std::memcmp(first->get_data_ptr(), a->get_data_ptr(), a->get_size(0)));
  EXPECT_EQ(file->read(1, 0)->get_name(), "b");
  expect_error([&] { file->read(2, 0); }, "Failed reading 1000 bytes from file!", VORN_ERR_FILE_IO);
  std::vector<unsigned char> values(10);
  uint64_t position = 990;
  // Even 10 bytes near the end fail with the message of the whole 1000-byte read, not a message
  // for 10 bytes.
  expect_error([&] { file->get_stack(2)->read(VORN_DT_UINT8, values.data(), nullptr, 10, position); },
               "Failed reading 1000 bytes from file!", VORN_ERR_FILE_IO);
}

TEST(VbfReader, FooterBeyondTheEndIsTheFootersShortRead) {
  TempFolder folder;
  const std::string path = folder.file("far.vbf");
  const auto pos = write_file(path, {ramp(VORN_DT_UINT8, {4}, "a"), ramp(VORN_DT_UINT8, {4}, "b")});
  // The sizes go from a bit past the end up to the largest value, where data position plus size no
  // longer fits 64 bits; each must give the same short read.
  for (uint64_t data_size : {uint64_t(1) << 20, uint64_t(1) << 62, ~uint64_t(0)}) {
    SCOPED_TRACE(data_size);
    auto bytes = file_bytes(path);
    // Only the second stack's data size changes. Its footer is then placed beyond the file, and
    // the 4-byte footer size cannot be read.
    put<uint64_t>(bytes, pos[1] + kDataSizeOffset, data_size);
    put_file_bytes(folder.file("bad.vbf"), bytes);
    // The error is expected from the constructor: the file is refused as it is opened, before any
    // read.
    expect_error([&] { VBFFile(VPropstring(folder.file("bad.vbf"), VPropstring::utf8), VFile::mode_read); },
                 "Failed reading 4 bytes from file!", VORN_ERR_FILE_IO);
  }
}

TEST(VbfReader, DblWithShortDataOpensAndItsReadFails) {
  TempFolder folder;
  const std::string path = folder.file("short.dbl");
  // 10 x 4 x 1 x 1 doubles: 40 values, 320 bytes of data behind a 128-byte header.
  const int sizes[4] = {10, 4, 1, 1};
  const float lengths[4] = {1, 2, 1, 1};
  std::vector<double> values(40, 1.5);
  ASSERT_EQ(vorn_dbl_write(path.c_str(), sizes, lengths, values.data(), 0), 1);
  auto bytes = file_bytes(path);
  bytes.resize(128 + 100);  // the header is whole, 12 of 40 values are there
  put_file_bytes(path, bytes);
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 1);
  // The trailing axes of size 1 do not show in the stack's sizes.
  EXPECT_EQ(file->get_stack(0)->get_sizes(), (std::vector<uint64_t>{10, 4}));
  // The message names all 320 bytes the stack claims, not the 100 that remain.
  expect_error([&] { file->read(0, 0); }, "Failed reading 320 bytes from file!", VORN_ERR_FILE_IO);
  double value;
  uint64_t position = 0;
  // A read of a single value reports the same 320-byte failure as the whole read.
  expect_error([&] { file->get_stack(0)->read(VORN_DT_DOUBLE, &value, nullptr, 1, position); },
               "Failed reading 320 bytes from file!", VORN_ERR_FILE_IO);
}

// Writers that pointed the header to the tag block before writing it left files whose tag block
// is cut or missing: their stacks are read, and appending gives them a tag block again.
TEST(VbfReader, TagBlockTheFileDoesNotHoldWholeCountsAsAbsent) {
  TempFolder folder;
  const std::string path = folder.file("tags.vbf");
  const auto a = ramp(VORN_DT_UINT8, {5, 2}, "a"), b = ramp(VORN_DT_INT16, {3}, "b");
  write_file(path, {a, b});
  const auto good = file_bytes(path);
  uint64_t meta = 0;
  // Reads the tag block position from the file header of the good file; it has to lie inside the
  // file for the cut cases below.
  std::memcpy(&meta, good.data() + kMetaPosOffset, 8);
  ASSERT_LT(meta, good.size());
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  auto beyond = good;
  put<uint64_t>(beyond, kMetaPosOffset, good.size() + 1000);
  // The first case ends the file exactly where the tag block starts, the middle two cut into the
  // tag block, and the last points the header 1000 bytes past the end.
  const Case cases[] = {
      {"no tag block", std::vector<unsigned char>(good.begin(), good.begin() + meta)},
      {"cut in its first key", std::vector<unsigned char>(good.begin(), good.begin() + meta + 6)},
      {"cut near its end", std::vector<unsigned char>(good.begin(), good.end() - 2)},
      {"position beyond the end", beyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file_bytes(path, c.bytes);
    {
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
      ASSERT_EQ(file->get_num_stacks(), 2);
      EXPECT_EQ(file->read(1, 0)->get_name(), "b");
    }
    {
      // Appending writes a new stack and then a fresh tag block; the file header is pointed at
      // that new block.
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_append);
      file->write(ramp(VORN_DT_UINT8, {2}, "c").get(), 0);
    }
    const auto repaired = file_bytes(path);
    std::memcpy(&meta, repaired.data() + kMetaPosOffset, 8);
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    ASSERT_EQ(file->get_num_stacks(), 3);
    // The position read back from the header must equal the end of the appended stack: the new tag
    // block lies right behind it.
    EXPECT_EQ(meta, file->seek_to_end_of_stack(2));  // the new tag block, behind the new stack
  }
}

// The stack's position is stored in every version, but read back only from version 3 on.
TEST(VbfReader, StackPositionIsReadFromFormatVersionThree) {
  TempFolder folder;
  const std::string path = folder.file("p.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto stack = file->add_stack(false);
    stack->create(std::vector<uint64_t>{3, 2}, VORN_DT_UINT8);
    VStackPosition position;
    // The position is made for three axes on a rank-2 stack, so the third axis entry, with its
    // name and offset, is also checked below.
    position.create(stack.get(), 3);
    position.axes[2] = VPropstring(L"t");
    position.offset[0] = 1.5;
    position.offset[2] = -4.0;
    position.projection[1] = 0.25;
    stack->set_stack_position(position);
    const std::vector<unsigned char> data(6, 1);
    stack->write(VORN_DT_UINT8, data.data(), nullptr, VFileAccess::npos);
  }
  const auto good = file_bytes(path);
  VStackPosition written;
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    written = file->get_stack(0)->get_stack_position();
  }
  ASSERT_EQ(written.axes.size(), 3u);
  EXPECT_EQ(written.axes[2], VPropstring(L"t"));
  EXPECT_EQ(written.offset[2], -4.0);
  EXPECT_EQ(written.projection[1], 0.25);
  VStackPosition unread;
  {
    // A newly created stack info gives the default position that the older versions must report,
    // since they do not read the stored one.
    auto fresh = boost::make_shared<VStackInfoImp>(0);
    fresh->create(std::vector<uint64_t>{3, 2}, VORN_DT_UINT8);
    unread = fresh->get_stack_position();
  }
  for (uint32_t version : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(version);
    auto bytes = good;
    // Patches the version of the only stack, whose header starts at 26 + 8.
    put<uint32_t>(bytes, 26 + 8 + kVersionOffset, version);
    put_file_bytes(path, bytes);
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    const VStackPosition read = file->get_stack(0)->get_stack_position();
    // Versions 1 and 2 must give the default position; 3, 4 and 5 the stored one.
    const VStackPosition& want = version >= 3 ? written : unread;
    EXPECT_EQ(read.axes, want.axes);
    EXPECT_EQ(read.offset, want.offset);
    EXPECT_EQ(read.projection, want.projection);
    // In every version the six data bytes still read, so only the position depends on the version.
    EXPECT_EQ(file->read(0, 0)->get_number_of_elements(), 6u);
  }
}

// Sizes a file claims: checked against the stored bytes before anything is built from them.
TEST(VbfReader, ClaimedSizesBeyondTheStoredBytesAreRefusedBeforeAnythingIsBuilt) {
  TempFolder folder;
  const std::string path = folder.file("claims.vbf");
  // A stored stack of 39 KB and a compressed one of 24 KB of noise, as the shapes were found.
  const auto stored = ramp(VORN_DT_UINT8, {64, 64, 10}, "stored");
  auto noise = ramp(VORN_DT_UINT8, {2, 2, 6000}, "packed");
  const auto scrambled = vorn::test::sample_bytes(noise->get_size(0), 7);
  // Each scrambled sample is multiplied by 37 and gets i % 251 added, so the bytes do not repeat
  // and zlib keeps them near their size.
  for (size_t i = 0; i < scrambled.size(); ++i) noise->get_data_ptr()[i] = scrambled[i] * 37 + i % 251;
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->write(stored.get(), 0);
    file->set_compression(1, 6);
    file->write(noise.get(), 0);
    // Compression goes back to stored data for the third stack, which is left untouched as a
    // control.
    file->set_compression(0, 1);
    file->write(ramp(VORN_DT_UINT8, {4}, "plain").get(), 0);
  }
  // Only the first two header positions are needed: the two stacks whose sizes are patched.
  std::vector<uint64_t> pos = {26 + 8};
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    pos.push_back(file->seek_to_end_of_stack(0));
  }
  auto bytes = file_bytes(path);
  // Offset + 8 is the third size entry. 64 x 64 x 4294901763 bytes is far more than the 40960 that
  // are stored.
  put<uint32_t>(bytes, pos[0] + kSizesOffset + 8, 4294901763u);  // [64, 64, 4294901763]
  put<uint32_t>(bytes, pos[1] + kSizesOffset + 8, 1380931074u);  // [2, 2, 1380931074]
  put_file_bytes(path, bytes);
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 3);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    // The stored and the compressed stack are both refused as a format error; neither is an
    // allocation of the claimed size or a short read.
    expect_error([&] { file->read(i, 0); }, "Stored data too short for the stack!", VORN_ERR_FILE_FORMAT);
    std::vector<double> values(4);
    uint64_t position = 0;
    expect_error([&] { file->get_stack(i)->read(VORN_DT_DOUBLE, values.data(), nullptr, 4, position); },
                 "Stored data too short for the stack!", VORN_ERR_FILE_FORMAT);
  }
  // The stack behind the two patched ones still reads.
  EXPECT_EQ(file->read(2, 0)->get_name(), "plain");
}

// Bytes of heap that opening a file with an empty stack of 10^4 planes keeps.
size_t heap_of_ten_thousand_planes(const TempFolder& folder) {
  const std::string path = folder.file("probe.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto empty = file->add_stack(true);
    empty->create(std::vector<uint64_t>{1, 1, 100, 100}, VORN_DT_UINT8);
    empty->write(VORN_DT_UINT8);
  }
  // Only the heap kept by opening is measured; the writing above is done first.
  const size_t before = live_heap_bytes();
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  const size_t after = live_heap_bytes();
  // Clamped at zero when the heap shrank while the file was opened.
  return after > before ? after - before : 0;
}

// Valid stacks of a million planes: an empty one, and a compressed one whose data hold them all.
TEST(VbfReader, MillionPlaneStacksOpen) {
  TempFolder folder;
  const size_t probe = heap_of_ten_thousand_planes(folder);
  // Above 5 MiB for 10^4 planes, that is about 500 bytes or more a plane, a million planes would
  // take gigabytes, so the test stops.
  if (probe > (5u << 20))
    GTEST_SKIP() << "a stack's plane list costs " << probe / 10000
                 << " bytes a plane when the file is opened: a million planes would take gigabytes";
  const std::string path = folder.file("planes.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto empty = file->add_stack(true);
    // Written as one element. Its header is patched to 1000 x 1000 planes below, and an empty
    // stack has no data to contradict that.
    empty->create(std::vector<uint64_t>{1, 1, 1, 1}, VORN_DT_UINT8);
    empty->write(VORN_DT_UINT8);
    // A million zeros compress to a few KB; written as one plane, shown as a million below.
    file->set_compression(1, 9);
    auto zeros = boost::make_shared<VStackImp>(0);
    // Written with a million elements on the first axis. The patch below moves them to the third
    // axis, so the element count, and with it the compressed data, still fits.
    zeros->create({1000000, 1, 1}, VORN_DT_UINT8);
    std::memset(zeros->get_data_ptr(), 0, 1000000);
    file->write(zeros.get(), 0);
  }
  uint64_t second;
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    second = file->seek_to_end_of_stack(0);
  }
  auto bytes = file_bytes(path);
  // Entries 2 and 3 of the first stack's sizes, whose header starts at 34, become 1000.
  put<uint32_t>(bytes, 26 + 8 + kSizesOffset + 8, 1000);  // [1, 1, 1000, 1000]
  put<uint32_t>(bytes, 26 + 8 + kSizesOffset + 12, 1000);
  // Entry 0 goes from 1000000 to 1 and entry 2 from 1 to 1000000; the product stays a million.
  put<uint32_t>(bytes, second + kSizesOffset, 1);  // [1, 1, 1000000]
  put<uint32_t>(bytes, second + kSizesOffset + 8, 1000000);
  // The rank is a little-endian uint32, so its first byte alone holds 3.
  ASSERT_EQ(bytes[second + kRankOffset], 3);
  // The whole file stays small while it claims a million planes in each stack.
  ASSERT_LT(bytes.size(), 8000u);
  put_file_bytes(path, bytes);
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 2);
  EXPECT_EQ(file->get_stack(0)->get_sizes(), (std::vector<uint64_t>{1, 1, 1000, 1000}));
  EXPECT_EQ(file->get_stack(1)->get_sizes(), (std::vector<uint64_t>{1, 1, 1000000}));
  std::vector<unsigned char> values(1000, 1);
  uint64_t position = 999000;
  // Reads the last 1000 elements of the compressed stack; it must return the full count, all
  // zeros.
  EXPECT_EQ(file->get_stack(1)->read(VORN_DT_UINT8, values.data(), nullptr, 1000, position), 1000u);
  EXPECT_EQ(values, std::vector<unsigned char>(1000, 0));
}

// Memory that runs out while a file is read is the reader's error, not std::bad_alloc: a child
// reads a stack with its address space limited to a little more than it holds already.
TEST(VbfReader, MemoryThatRunsOutIsTheReadersError) {
#if defined(__SANITIZE_ADDRESS__)
  // GTEST_SKIP returns from the test, so none of the fork below runs under the sanitizer.
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  TempFolder folder;
  const std::string path = folder.file("big.vbf");
  auto zeros = boost::make_shared<VStackImp>(0);
  // 32 MiB of zeros, written zlib-compressed so the file is small while reading it needs large
  // buffers.
  zeros->create({1024, 1024, 32}, VORN_DT_UINT8);
  std::memset(zeros->get_data_ptr(), 0, zeros->get_size(0));
  write_file(path, {zeros}, 1);
  // Frees the parent's copy of the data before fork, so it does not count toward the child's
  // address space.
  zeros.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The output buffer of 32 Mi uint16 (64 MiB) is taken before the limit is set, so only the
    // reader's own allocations meet the limit.
    std::vector<vorn_uint16> out(1024 * 1024 * 32);
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    // With a 1 GiB chunk size, the reader's transfer buffer cannot fit within the 16 MiB of room
    // the limit leaves.
    file->set_chunk_size(1u << 30);
    const auto stack = file->get_stack(0);
    long pages = 0;
    // The first field of statm is the process's whole virtual size in pages.
    std::ifstream("/proc/self/statm") >> pages;
    // The limit is the address space already in use plus 16 MiB.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16u << 20);
    const rlimit address_space = {limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(4);
    try {
      stack->read(VORN_DT_UINT16, out.data(), nullptr);
    } catch (VornError& e) {
      // The child reports through its exit code and uses _exit, so none of the test framework's
      // teardown runs twice. Only the expected message with id -4 counts as success.
      _exit(std::string(e.get_msg()) == "Not enough memory to read the file!" && e.get_id() == -4 ? 0 : 1);
    } catch (std::bad_alloc&) {
      _exit(2);
    }
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error, 2: std::bad_alloc, 3: no error, 4: no limit";
}

// --- One open file, read again and again ----------------------------------------------------------

TEST(VbfReader, MemoryStaysFlatWhileOneOpenFileIsReadOften) {
  TempFolder folder;
  const std::string path = folder.file("often.vbf");
  write_file(path, {ramp(VORN_DT_UINT16, {6, 5}, "often")}, 1);
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  file->set_chunk_size(1024);
  // A stack handle is taken on every call. Every 100th call also does a partial read at element 7
  // and a whole read, so both paths run many times on the same open file.
  auto use = [&](int i) {
    const auto stack = file->get_stack(0);
    if (i % 100 == 0) {
      vorn_uint16 value;
      uint64_t position = 7;
      stack->read(VORN_DT_UINT16, &value, nullptr, 1, position);
      file->read(0, 0);
    }
  };
  // 1000 calls come before the first measurement, so buffers and caches that are filled once are
  // already in place.
  for (int i = 0; i < 1000; ++i) use(i);
  const size_t before = live_heap_bytes();
  for (int i = 0; i < 100000; ++i) use(i);
  const size_t after = live_heap_bytes();
  // Over 100000 calls, 1000 of them reading, the live heap may grow by less than 64 KiB.
  EXPECT_LT(after, before + 64 * 1024) << "grew from " << before << " to " << after << " bytes";
}

}  // namespace
