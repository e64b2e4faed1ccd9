// The records of one VBF stack byte for byte, read back, and hostile variants refused cleanly.
#include <cmath>

#include "file/vbf_records.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using namespace vorn::detail;
using vorn::test::cat;
using vorn::test::le;
using vorn::test::MemoryStream;
using vorn::test::text;

std::vector<unsigned char> zeros(size_t n) { return std::vector<unsigned char>(n, 0); }

// A 3 x 2 uint16 stack, zlib level 6, with every kind of per-axis information.
VbfStackRecords sample_records() {
  // Axis 0 has three column labels and no positions, and axis 1 two positions and no labels; each
  // list matches its axis size or is empty.
  VbfStackRecords r;
  r.sizes = {3, 2};
  r.lengths = {1.5, 2.0};
  r.offsets = {-0.25, 0.0};
  r.element_type = VORN_DT_UINT16;
  r.compression = 1;
  r.level = 6;
  r.name = "ab";
  r.description = "xyz";
  r.labels = {"x", "y"};
  r.axis_units = {si::value(si::micrometre), si::value()};
  r.column_positions = {{}, {0.5, 1.5}};
  r.column_labels = {{"a", "b", "c"}, {}};
  r.metadata = "<m/>";
  r.flush_block_size = 65536;
  r.flush_positions = {10, 20};
  r.tags = {{"k", "v"}};
  return r;
}

// Nine pairs of int32, the first carrying metre_exponent and the other eight zero, each with 1,
// and then a double: 80 bytes a unit.
std::vector<unsigned char> unit_bytes(int metre_exponent, double value) {
  std::vector<unsigned char> out = cat({le<int32_t>(metre_exponent), le<int32_t>(1)});
  for (int i = 1; i < 9; ++i) out = cat({out, le<int32_t>(0), le<int32_t>(1)});
  return cat({out, le(value)});
}

// The bytes of sample_records() with data "DATA" between header and footer, laid by hand.
std::vector<unsigned char> sample_bytes_by_hand() {
  // Fixed fields lie at 16 (version), 20 (rank), 24 (15 sizes), 84 (15 lengths) and 204 (15
  // offsets). Five uint32 follow from 324, with the name and description lengths at 336 and 340,
  // then three uint64 ending at 368, then the two texts.
  const auto header = cat({text("VORN_BF_STACK\n"),
                           {0xFF, 0xFF},
                           le<uint32_t>(5),
                           le<uint32_t>(2),
                           le<uint32_t>(3),
                           le<uint32_t>(2),
                           zeros(13 * 4),  // sizes
                           le(1.5),
                           le(2.0),
                           zeros(13 * 8),  // lengths
                           le(-0.25),
                           le(0.0),
                           zeros(13 * 8),  // offsets
                           le<uint32_t>(4),
                           le<uint32_t>(1),
                           le<uint32_t>(6),
                           le<uint32_t>(2),
                           le<uint32_t>(3),
                           le<uint64_t>(1),  // has data
                           le<uint64_t>(4),  // data size (patched by the test)
                           le<uint64_t>(0),  // next stack
                           text("ab"),
                           text("xyz")});
  // Unit records for all 15 axes: a micrometre (metre exponent 1, 1e-6), then 14 dimensionless
  // ones.
  std::vector<unsigned char> axis_units = cat({unit_bytes(1, 1e-6), unit_bytes(0, 1.0)});
  for (int i = 2; i < 15; ++i) axis_units = cat({axis_units, unit_bytes(0, 1.0)});
  // The footer follows the 368 + 5 header bytes and the 4 data bytes: 377.
  const size_t footer_pos = header.size() + 4;
  const auto extras =
      cat({le<uint32_t>(1),  text("x"),        le<uint32_t>(1), text("y"),  // axis labels
           le(0.5),          le(1.5),                                       // column positions of axis 1
           le<uint32_t>(1),  text("a"),        le<uint32_t>(1), text("b"), le<uint32_t>(1), text("c"),
           text("<m/>"),                        // metadata text
           le<uint64_t>(10), le<uint64_t>(20),  // flush positions
           le<uint32_t>(1),  text("k"),        le<uint32_t>(1), text("v"), le<uint32_t>(0)});  // tags
  // end_pos is where the stack ends: the 1444-byte fixed footer followed by the variable extras.
  const uint64_t end_pos = footer_pos + 1444 + extras.size();
  // The fixed footer has its size, 15 uint32 position flags and 15 label flags (to 124), the
  // metadata length, 16 units of 80 bytes (to 1408), the flush count, flush block size, tag block
  // size and end position (to 1440), and a final uint32 at 1440. The tag block size 14 is 4 + 1 +
  // 4 + 1 + 4 bytes.
  const auto footer =
      cat({le<uint32_t>(1444), le<uint32_t>(0), le<uint32_t>(1), zeros(13 * 4),  // position flags
           le<uint32_t>(1), le<uint32_t>(0), zeros(13 * 4),                      // label flags
           le<uint32_t>(4), unit_bytes(0, 1.0), axis_units,                      // metadata length, units
           le<uint64_t>(2), le<uint64_t>(65536), le<uint64_t>(4 + 8 + 2),        // flushes, tag block size
           le<uint64_t>(end_pos), le<uint32_t>(0)});
  return cat({header, text("DATA"), footer, extras});
}

// check_writable runs first, as a writer must before any byte is out. The header is written with a
// data size that is patched once the 4 data bytes are written, and the footer goes at the position
// behind them.
std::vector<unsigned char> write_sample(const VbfStackRecords& r) {
  MemoryStream s;
  check_writable(r);
  write_stack_header(s, r);
  s.write("DATA", 4);
  patch<uint64_t>(s, kDataSizeOffset, 4);
  const uint64_t end = write_stack_footer(s, s.position, r);
  EXPECT_EQ(end, s.bytes.size());
  EXPECT_EQ(s.position, s.bytes.size());
  return s.bytes;
}

TEST(VbfRecords, GoldenBytesBothWays) {
  const auto expected = sample_bytes_by_hand();
  EXPECT_EQ(write_sample(sample_records()), expected);

  MemoryStream s;
  // Bytes behind the stack must be left unread: the reader stops at end_pos.
  s.bytes = cat({expected, text("next stack")});
  VbfStackRecords r;
  uint64_t data_pos = 0;
  read_stack_records(s, r, data_pos);
  const VbfStackRecords w = sample_records();
  // The data position is the 368 header bytes plus "ab" and "xyz".
  EXPECT_EQ(data_pos, 368u + 5);
  EXPECT_EQ(r.sizes, w.sizes);
  EXPECT_EQ(r.lengths, w.lengths);
  EXPECT_EQ(r.offsets, w.offsets);
  EXPECT_EQ(r.element_type, VORN_DT_UINT16);
  EXPECT_TRUE(r.zlib());
  EXPECT_EQ(r.segment_level(), 6);
  EXPECT_EQ(r.name, "ab");
  EXPECT_EQ(r.description, "xyz");
  EXPECT_EQ(r.data_size, 4u);
  EXPECT_EQ(r.labels, w.labels);
  // Of the 15 stored unit records, only those of the rank's two axes are kept.
  ASSERT_EQ(r.axis_units.size(), 2u);
  EXPECT_TRUE(r.axis_units[0] == si::value(si::micrometre));
  EXPECT_TRUE(r.axis_units[1].is_dimensionless());
  EXPECT_EQ(r.column_positions, w.column_positions);
  EXPECT_EQ(r.column_labels, w.column_labels);
  EXPECT_EQ(r.metadata, "<m/>");
  EXPECT_EQ(r.flush_positions, w.flush_positions);
  EXPECT_EQ(r.flush_block_size, 65536u);
  EXPECT_EQ(r.tags, w.tags);
  EXPECT_EQ(r.end_pos, expected.size());
  EXPECT_EQ(s.position, expected.size());
}

TEST(VbfRecords, EntriesBeyondTheRankMeanNothing) {
  auto bytes = sample_bytes_by_hand();
  // Sizes entry 2, lengths entry 5 and offsets entry 14, all beyond rank 2, are set to 0x7F and
  // must not show up in what is read.
  for (size_t at : {24 + 4 * 2, 84 + 8 * 5, 204 + 8 * 14}) bytes[at] = 0x7F;  // unused header entries
  MemoryStream s;
  s.bytes = bytes;
  VbfStackRecords r;
  uint64_t data_pos;
  read_stack_records(s, r, data_pos);
  EXPECT_EQ(r.sizes, (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(r.offsets, (std::vector<double>{-0.25, 0.0}));
}

TEST(VbfRecords, NanLengthReadsAsOne) {
  auto bytes = sample_bytes_by_hand();
  const auto nan = le(std::nan(""));
  // Lengths entry 1, the second axis.
  std::copy(nan.begin(), nan.end(), bytes.begin() + 84 + 8);
  MemoryStream s;
  s.bytes = bytes;
  VbfStackRecords r;
  uint64_t data_pos;
  read_stack_records(s, r, data_pos);
  EXPECT_EQ(r.lengths, (std::vector<double>{1.5, 1.0}));
}

TEST(VbfRecords, VersionZeroHasNoFooter) {
  auto bytes = sample_bytes_by_hand();
  // The low byte of the version field; with 0 the footer and the extras behind the data are not
  // read.
  bytes[16] = 0;
  MemoryStream s;
  s.bytes = bytes;
  VbfStackRecords r;
  uint64_t data_pos;
  read_stack_records(s, r, data_pos);
  // Without a footer the stack ends at the end of its 4 data bytes, and labels and tags stay empty
  // although the bytes for them are there.
  EXPECT_EQ(r.end_pos, data_pos + 4);
  EXPECT_TRUE(r.labels[0].empty());
  EXPECT_TRUE(r.tags.empty());
}

struct Hostile {
  const char* name;
  size_t offset;
  std::vector<unsigned char> bytes;
  // A null message checks only the error id.
  const char* message;  // null: any VornError
  int code;
};

TEST(VbfRecords, HostileRecordsGiveCleanErrors) {
  const auto good = sample_bytes_by_hand();
  // The footer starts at 377 and its extras at 377 + 1444, with the first axis label's length.
  const size_t footer = 368 + 5 + 4;
  const size_t extras = footer + 1444;
  // Offset 28 is the size of axis 1, the axis with column positions. footer + 1440 is the final
  // footer field and footer + 1408 the flush count. The huge name length 0xFFFFFFF0 shows up as
  // -16 in the message.
  const Hostile cases[] = {
      {"magic", 3, {'X'}, "Stack header not in vbf format!", -4},
      {"rank 16", 20, le<uint32_t>(16), "Invalid stack rank 16 in header!", -4},
      {"huge name", 336, le<uint32_t>(0xFFFFFFF0u), "Failed reading -16 bytes from file!", -3},
      {"footer beyond the end", 352, le<uint64_t>(1ull << 62), "Failed reading 4 bytes from file!", -3},
      {"footer size 3", footer, le<uint32_t>(3), "Invalid stack footer size 3!", -4},
      {"reader version 7", footer + 1440, le<uint32_t>(7),
       "Cannot read stack with file format reader version 5. Need >= 7!", -4},
      {"huge label", extras, le<uint32_t>(0x7FFFFFFFu), "Failed reading 2147483647 bytes from file!", -3},
      {"huge axis with positions", 28, le<uint32_t>(0xFFFFFFFFu), nullptr, -3},
      {"huge flush count", footer + 1408, le<uint64_t>(1ull << 61), nullptr, -3},
      {"huge metadata", footer + 124, le<uint32_t>(0xFFFFFF00u), nullptr, -3},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream s;
    s.bytes = good;
    // Each case overwrites bytes in place; the stream keeps the good length.
    std::copy(c.bytes.begin(), c.bytes.end(), s.bytes.begin() + c.offset);
    VbfStackRecords r;
    uint64_t data_pos;
    try {
      read_stack_records(s, r, data_pos);
      ADD_FAILURE() << "accepted";
    } catch (VornError& e) {
      if (c.message) {
        EXPECT_STREQ(e.get_msg(), c.message);
      }
      EXPECT_EQ(e.get_id(), c.code) << e.get_msg();
    }
  }
  // Cut anywhere: a clean error, never a crash.
  for (size_t n = 0; n < good.size(); ++n) {
    MemoryStream s;
    s.bytes.assign(good.begin(), good.begin() + n);
    VbfStackRecords r;
    uint64_t data_pos;
    EXPECT_THROW(read_stack_records(s, r, data_pos), VornError) << n;
  }
}

TEST(VbfRecords, WriterRefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* name;
    void (*change)(VbfStackRecords&);
    const char* message;
    int code;
  };
  const Case cases[] = {
      {"rank 16",
       [](VbfStackRecords& r) {
         // The lengths grow with the sizes so that only the rank is wrong.
         r.sizes.assign(16, 1);
         r.lengths.assign(16, 1);
       },
       "Stack rank 16 exceeds the 15 axes a VBF file can hold!", -15},
      {"size 2^32", [](VbfStackRecords& r) { r.sizes[1] = 1ull << 32; },
       "Size of axis 1 does not fit a VBF file!", -15},
      {"compression 2", [](VbfStackRecords& r) { r.compression = 2; }, "Invalid compression type specified!",
       -1},
      {"level 10", [](VbfStackRecords& r) { r.level = 10; }, "Invalid compression level 10!", -15},
      {"short column positions", [](VbfStackRecords& r) { r.column_positions[1] = {1.0}; },
       "Column positions of axis 1 do not match its size!", -15},
      {"long column labels", [](VbfStackRecords& r) { r.column_labels[0].push_back("d"); },
       "Column labels of axis 0 do not match its size!", -15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VbfStackRecords r = sample_records();
    c.change(r);
    try {
      check_writable(r);
      ADD_FAILURE() << "accepted";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), c.message);
      EXPECT_EQ(e.get_id(), c.code);
    }
  }
  VbfStackRecords stored = sample_records();
  stored.compression = 0;
  stored.level = 42;  // a stored stack keeps any level; it is never used
  EXPECT_NO_THROW(check_writable(stored));
}

}  // namespace
