// Legacy .dbl files: golden header, every read mode with both value types, hostile files.
#include <cstdlib>

#include "VornDbl.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::test::cat;
using vorn::test::file_bytes;
using vorn::test::le;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;

// Four axis sizes giving 3*4*5*1 = 60 values; the trailing axis of 1 still takes its own slot in
// the header.
const int kSizes[4] = {3, 4, 5, 1};
// One length per axis, each exact in float32, so read-back lengths can be compared with ==.
const float kLengths[4] = {1.5f, 2.5f, 3.5f, 1.0f};

// Values 0.1*i - 1/3 mostly lose digits in float32, so a float file and a double file deliver
// different numbers.
std::vector<double> sample_values(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.1 * double(i) - 1.0 / 3.0;
  return v;
}

// A read mode travels as an integer code inside the void* that vorn_dbl_read also uses to hand
// back its data; this turns a code into that pointer.
void* mode(uintptr_t code) { return reinterpret_cast<void*>(code); }

// Writes the same 60 values once as float64 and once as float32, and compares every byte against a
// header laid out by hand.
TEST(Dbl, GoldenFile) {
  TempFolder folder;
  const auto values = sample_values(60);
  for (int as_float : {0, 1}) {
    const std::string path = folder.file(as_float ? "f.dbl" : "d.dbl");
    ASSERT_EQ(vorn_dbl_write(path.c_str(), kSizes, kLengths, values.data(), as_float), 1);
    std::vector<unsigned char> data;
    // The value block is the values in order, little-endian, 4 bytes each for float32 or 8 for
    // float64.
    for (double v : values) data = cat({data, as_float ? le(static_cast<float>(v)) : le(v)});
    const auto expected =
        cat({{0x00, 0x05, 0x00, 0x04, 0x00, 0x03, 0x00, 0x01},  // sizes 2, 1, 0, 3, big-endian
             le(3.5f),
             le(2.5f),
             le(1.5f),
             le(1.0f),                                // lengths 2, 1, 0, 3
             {static_cast<unsigned char>(as_float)},  // value type
             std::vector<unsigned char>(103, 0),      // reserved
             data});
    EXPECT_EQ(file_bytes(path), expected);
    // The header is 8 size bytes + 16 length bytes + 1 type byte + 103 reserved = 128, followed by
    // 60*4 = 240 or 60*8 = 480 value bytes.
    EXPECT_EQ(expected.size(), as_float ? 128u + 240 : 128u + 480);
  }
  // A size above 255 shows that each size field is two bytes, high byte first: 300 = 0x012C.
  const int big[4] = {300, 1, 1, 1};
  ASSERT_EQ(vorn_dbl_write(folder.file("b.dbl").c_str(), big, kLengths, sample_values(300).data(), 0), 1);
  const auto bytes = file_bytes(folder.file("b.dbl"));
  // The first axis sits third in the header order, so its field is bytes 4 and 5.
  EXPECT_EQ(bytes[4], 0x01);
  EXPECT_EQ(bytes[5], 0x2C);
}

// A size that does not fit a two-byte field (70000 > 65535) or is negative is refused with 0 and
// leaves no file; a path into a missing folder also gives 0.
TEST(Dbl, WriterRefusesWhatTheHeaderCannotHold) {
  TempFolder folder;
  const auto values = sample_values(10);
  for (const auto& sizes : {std::vector<int>{70000, 1, 1, 1}, std::vector<int>{1, -1, 1, 1}}) {
    EXPECT_EQ(vorn_dbl_write(folder.file("x.dbl").c_str(), sizes.data(), kLengths, values.data(), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.file("x.dbl")));
  }
  EXPECT_EQ(vorn_dbl_write(folder.file("no/such.dbl").c_str(), kSizes, kLengths, values.data(), 0), 0);
}

// What one read code is expected to do: caller_buffer means the values land in the memory passed
// as the sizes argument, header_only means data comes back as passed, and the two results are the
// return values for each file type.
struct ReadCase {
  uintptr_t code;
  bool caller_buffer;
  bool header_only;
  int result_for_double_file;
  int result_for_float_file;
};

// The loop below reads the values as float32 for a result of 2 and as float64 for a result of 1;
// codes 0 and 999 expect 1 from both file types.
const ReadCase kReadCases[] = {
    {160, false, true, 1, 2},  {173, false, true, 1, 2}, {170, true, false, 2, 2},
    {171, true, false, 1, 2},  {172, true, false, 1, 1}, {174, false, false, 2, 2},
    {175, false, false, 1, 2}, {0, false, false, 1, 1},  {999, false, false, 1, 1},
};

TEST(Dbl, EveryReadModeWithBothValueTypes) {
  TempFolder folder;
  const auto values = sample_values(60);
  for (int as_float : {0, 1}) {
    const std::string path = folder.file("v.dbl");
    ASSERT_EQ(vorn_dbl_write(path.c_str(), kSizes, kLengths, values.data(), as_float), 1);
    for (const ReadCase& c : kReadCases) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << ", float file " << as_float);
      const int expected_result = as_float ? c.result_for_float_file : c.result_for_double_file;
      // 480 bytes hold the 60 values in either width.
      std::vector<double> caller(60, -7.0);  // room for 60 float64 values
      int sizes[4] = {-1, -1, -1, -1};
      float lengths[4] = {};
      void* data = mode(c.code);
      // In a caller-buffer mode the sizes argument is that buffer, so the sizes cannot be checked
      // there; only that data points at it.
      int* sizes_arg = c.caller_buffer ? reinterpret_cast<int*>(caller.data()) : sizes;
      ASSERT_EQ(vorn_dbl_read(path.c_str(), sizes_arg, lengths, &data), expected_result);
      // The lengths come back in every mode, header-only ones included.
      EXPECT_EQ(std::vector<float>(lengths, lengths + 4), std::vector<float>(kLengths, kLengths + 4));
      if (c.caller_buffer) {
        EXPECT_EQ(data, caller.data());
      } else {
        EXPECT_EQ(std::vector<int>(sizes, sizes + 4), std::vector<int>(kSizes, kSizes + 4));
      }
      // A header-only read must leave data exactly as passed, so nothing is handed out and nothing
      // needs freeing.
      if (c.header_only) {
        EXPECT_EQ(data, mode(c.code));
        continue;
      }
      for (size_t i = 0; i < 60; ++i) {
        // What reaches the caller went through float32 when the file or the delivery is float32.
        const double stored = as_float ? static_cast<float>(values[i]) : values[i];
        if (expected_result == 2)
          EXPECT_EQ(static_cast<float*>(data)[i], static_cast<float>(stored)) << i;
        else
          EXPECT_EQ(static_cast<double*>(data)[i], stored) << i;
      }
      // A buffer the read allocated is the caller's to release with std::free; the caller's own
      // vector is not.
      if (!c.caller_buffer) std::free(data);
    }
  }
}

// Every file holding fewer bytes than its header announces is refused with 0, in three read modes,
// and data is left as passed.
TEST(Dbl, HostileFilesAreRefused) {
  TempFolder folder;
  const std::string path = folder.file("h.dbl");
  ASSERT_EQ(vorn_dbl_write(path.c_str(), kSizes, kLengths, sample_values(60).data(), 0), 1);
  const auto good = file_bytes(path);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  auto huge = good;
  for (int i = 0; i < 8; ++i) huge[i] = 0xFF;  // 65535^4 values announced
  // 127 bytes is one short of the 128-byte header; exactly 128 is a whole header that announces 60
  // values with none present.
  const Case cases[] = {
      {"empty", {}},
      {"short header", std::vector<unsigned char>(good.begin(), good.begin() + 127)},
      {"one value byte missing", std::vector<unsigned char>(good.begin(), good.end() - 1)},
      {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 128)},
      {"huge sizes", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file_bytes(path, c.bytes);
    // Code 171 is the caller-buffer mode, so there the sizes argument points into the caller
    // vector, as in the table above.
    for (uintptr_t code : {uintptr_t(0), uintptr_t(171), uintptr_t(175)}) {
      std::vector<double> caller(60);
      int sizes[4];
      float lengths[4];
      void* data = mode(code);
      int* sizes_arg = code == 171 ? reinterpret_cast<int*>(caller.data()) : sizes;
      EXPECT_EQ(vorn_dbl_read(path.c_str(), sizes_arg, lengths, &data), 0);
      EXPECT_EQ(data, mode(code));  // nothing handed out
    }
  }
  void* data = nullptr;
  int sizes[4];
  float lengths[4];
  EXPECT_EQ(vorn_dbl_read(folder.file("missing.dbl").c_str(), sizes, lengths, &data), 0);
  EXPECT_EQ(vorn_dbl_read(folder.file("").c_str(), sizes, lengths, &data), 0);  // a directory
}

// An axis of 0 gives 0 values, so nullptr values are accepted and the file is only the 128-byte
// header; the read still returns 1 with a non-null buffer to free.
TEST(Dbl, EmptyArray) {
  TempFolder folder;
  const int sizes[4] = {0, 5, 1, 1};
  ASSERT_EQ(vorn_dbl_write(folder.file("e.dbl").c_str(), sizes, kLengths, nullptr, 1), 1);
  EXPECT_EQ(file_bytes(folder.file("e.dbl")).size(), 128u);
  int back[4];
  float lengths[4];
  void* data = nullptr;
  EXPECT_EQ(vorn_dbl_read(folder.file("e.dbl").c_str(), back, lengths, &data), 1);
  EXPECT_NE(data, nullptr);
  std::free(data);
}

}  // namespace
