// VBF records byte for byte, the size-tolerant footer, tag blocks, patches, the flush block rule
// and the error texts.
#include <cmath>

#include "VBFFile.h"
#include "file/vbf_format.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using namespace vorn::detail;
using vorn::test::cat;
using vorn::test::le;
using vorn::test::MemoryStream;
using vorn::test::text;

// Zero padding for the unused slots of the fixed-size axis arrays, so each golden record can be
// spelled out in full.
std::vector<unsigned char> zeros(size_t n) { return std::vector<unsigned char>(n, 0); }

// Serializes any record through write_record into a fresh MemoryStream and returns the raw bytes,
// so each golden test compares the writer's exact output with a hand-built byte list.
template <class T>
std::vector<unsigned char> bytes_of(const T& record) {
  MemoryStream s;
  write_record(s, record);
  return s.bytes;
}

TEST(VbfFormat, FileHeaderGolden) {
  VBFFileHeader header{};
  std::memcpy(header.magic, kVbfFileMagic, sizeof header.magic);
  header.version = 2;
  header.first_stack_pos = 0x0102030405060708ull;
  header.description_length = 5;
  // All multi-byte fields are little-endian, so the first stack position 0x0102030405060708
  // appears as the bytes 8, 7, … 1.
  const auto expected = cat({text("VORN_BF\n"),
                             {0xFF, 0xFF},              // magic
                             {2, 0, 0, 0},              // format version
                             {8, 7, 6, 5, 4, 3, 2, 1},  // first stack position
                             {5, 0, 0, 0}});            // description length
  EXPECT_EQ(bytes_of(header), expected);

  MemoryStream s;
  s.bytes = expected;
  VBFFileHeader back;
  read_record(s, back);
  EXPECT_EQ(uint64_t{back.first_stack_pos}, 0x0102030405060708ull);
  EXPECT_EQ(uint64_t{back.description_length}, 5u);
  // Ten bytes: the eight of the text "VORN_BF\n" plus the two 0xFF bytes.
  EXPECT_EQ(std::memcmp(back.magic, kVbfFileMagic, 10), 0);
  // Cut short anywhere: the stream's short-read error.
  for (size_t n = 0; n < expected.size(); ++n) {
    MemoryStream cut;
    cut.bytes.assign(expected.begin(), expected.begin() + n);
    // Every prefix from the empty stream up to one byte short of the full record must throw, so no
    // truncation point slips through.
    EXPECT_THROW(read_record(cut, back), VornError);
  }
}

TEST(VbfFormat, StackHeaderGolden) {
  // A 3 x 2 uint16 stack, zlib level 6, name "ab", description "xyz".
  VBFStackHeader header = new_stack_header();
  header.rank = 2;
  header.sizes[0] = 3;
  header.sizes[1] = 2;
  header.lengths[0] = 1.5;
  header.lengths[1] = 2.0;
  header.offsets[0] = -0.25;
  header.offsets[1] = 0.0;
  header.element_type = VORN_DT_UINT16;
  header.compression = 1;
  header.compression_level = 6;
  header.name_length = 2;
  header.description_length = 3;
  header.has_data = 1;
  header.data_size = 0x1234;
  header.next_stack_pos = 0x99;
  // The version 5 is never set here, so it comes from new_stack_header; each axis array has 15
  // slots, of which only the first two carry values.
  const auto expected = cat({text("VORN_BF_STACK\n"),
                             {0xFF, 0xFF},  // magic
                             le<uint32_t>(5),
                             le<uint32_t>(2),  // version, rank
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
                             le<uint32_t>(6),  // type, compression, level
                             le<uint32_t>(2),
                             le<uint32_t>(3),  // name, description lengths
                             le<uint64_t>(1),
                             le<uint64_t>(0x1234),
                             le<uint64_t>(0x99)});
  // 368 = 16 magic bytes + 8 for version and rank + 15 × 4 sizes + 2 × 15 × 8 lengths and offsets
  // + 5 × 4 type-to-description fields + 3 × 8 trailing uint64 fields.
  ASSERT_EQ(expected.size(), 368u);
  EXPECT_EQ(bytes_of(header), expected);
  // Each offset constant must land on the low byte of its little-endian field, so a later in-place
  // patch overwrites the right bytes.
  EXPECT_EQ(expected[size_entry_offset(1)],
            2);  // the size entry of the last axis, patched for growing stacks
  // 0x34 is the low byte of the data size 0x1234.
  EXPECT_EQ(expected[kDataSizeOffset], 0x34);
  EXPECT_EQ(expected[kNextStackLinkOffset], 0x99);
}

TEST(VbfFormat, FooterAndUnitRecordGolden) {
  VBFStackFooter footer = new_stack_footer();
  footer.column_position_flags[1] = 1;
  footer.column_label_flags[0] = 1;
  footer.metadata_length = 77;
  footer.data_unit.exponents[0][0] = 2;  // m^2/3
  footer.data_unit.exponents[0][1] = 3;
  footer.data_unit.exponents[2][0] = -1;  // s^-1
  footer.data_unit.value = 1e-6;
  footer.flush_count = 3;
  footer.flush_block_size = 65536;
  footer.tag_block_size = 4;
  footer.end_pos = 0xABCDEF;
  std::vector<unsigned char> unit_one;
  // A default unit record is nine int32 pairs of 0 and 1, followed by the double 1.0.
  for (int i = 0; i < 9; ++i) unit_one = cat({unit_one, le<int32_t>(0), le<int32_t>(1)});
  unit_one = cat({unit_one, le(1.0)});
  std::vector<unsigned char> axis_units;
  // Fifteen copies, one for each axis slot.
  for (int i = 0; i < 15; ++i) axis_units = cat({axis_units, unit_one});
  // Pair 0 becomes (2, 3) and pair 2 becomes (-1, 1); its second value stays 1 because only the
  // first was set. The seven remaining pairs keep the default (0, 1).
  const auto data_unit = cat({le<int32_t>(2), le<int32_t>(3), le<int32_t>(0), le<int32_t>(1), le<int32_t>(-1),
                              le<int32_t>(1), le<int32_t>(0), le<int32_t>(1), le<int32_t>(0), le<int32_t>(1),
                              le<int32_t>(0), le<int32_t>(1), le<int32_t>(0), le<int32_t>(1), le<int32_t>(0),
                              le<int32_t>(1), le<int32_t>(0), le<int32_t>(1), le(1e-6)});
  const auto expected =
      cat({le<uint32_t>(1444),                                     // record size
           le<uint32_t>(0), le<uint32_t>(1), zeros(13 * 4),        // column-position flags
           le<uint32_t>(1), zeros(14 * 4),                         // column-label flags
           le<uint32_t>(77), data_unit, axis_units,                // metadata length, units
           le<uint64_t>(3), le<uint64_t>(65536), le<uint64_t>(4),  // flush count, block, tags
           le<uint64_t>(0xABCDEF), le<uint32_t>(0)});              // end, reader version
  // 1444 = 4 size + 60 + 60 flags + 4 metadata length + 80 data unit + 15 × 80 axis units + 4 × 8
  // counters and end + 4 reader version.
  ASSERT_EQ(expected.size(), 1444u);
  EXPECT_EQ(bytes_of(footer), expected);
  EXPECT_EQ(bytes_of(default_unit_record()), unit_one);
}

// The reader honours the size stored in the first four bytes. It reads only the fields inside that
// size, and fields past it keep their earlier values. It skips any surplus bytes and always
// reports record_size as 1444.
TEST(VbfFormat, FooterOfAnyStoredSize) {
  const VBFStackFooter written = [] {
    VBFStackFooter f = new_stack_footer();
    f.flush_count = 2;
    f.tag_block_size = 4;
    f.end_pos = 1234;
    f.min_reader_version = 0;
    return f;
  }();
  const auto full = bytes_of(written);
  struct Case {
    uint32_t stored_size;
    // 1408 = 4 + 60 + 60 + 4 + 80 + 1200, so stored sizes of 1416 and up hold the whole flush
    // count, while 1000 and 4 do not.
    bool flush_count_read;  // the field at 1408 lies inside the stored record
  };
  for (const Case c :
       {Case{1444, true}, Case{1000, false}, Case{2000, true}, Case{4, false}, Case{1416, true}}) {
    SCOPED_TRACE(c.stored_size);
    MemoryStream s;
    s.bytes = full;
    // Truncates for the short cases and pads with 0xEE up to 2000, so the bytes past 1444 hold
    // non-zero junk the reader must skip.
    s.bytes.resize(c.stored_size, 0xEE);
    std::memcpy(s.bytes.data(), &c.stored_size, 4);
    // Trailing bytes after the stored record show that the reader stops exactly at stored_size and
    // does not read on to the extras.
    s.bytes = cat({s.bytes, text("extras")});
    VBFStackFooter read = new_stack_footer();
    // A sentinel for the last field at 1440. It survives only when the stored size is below 1444.
    read.min_reader_version = ~0u;
    read_footer(s, read);
    EXPECT_EQ(uint64_t{read.record_size}, 1444u);
    EXPECT_EQ(uint64_t{read.flush_count}, c.flush_count_read ? 2u : 0u);
    EXPECT_EQ(uint64_t{read.min_reader_version}, c.stored_size >= 1444 ? 0u : ~0u);
    EXPECT_EQ(s.position, c.stored_size);  // the stream stands at the extras
  }
  MemoryStream s;
  // A stored size of 3 is smaller than the size field itself. It is rejected with id -4, the
  // file-format category used in the error-text test below.
  s.bytes = cat({le<uint32_t>(3), zeros(100)});
  VBFStackFooter read = new_stack_footer();
  try {
    read_footer(s, read);
    ADD_FAILURE() << "footer size 3 accepted";
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Invalid stack footer size 3!");
    EXPECT_EQ(e.get_id(), -4);
  }
}

TEST(VbfFormat, TagBlocks) {
  TagMap tags = {{"b", "2"}, {"a", "xy"}, {"\xC3\xA4", ""}};
  MemoryStream s;
  write_tag_block(s, tags);
  // Each entry is a uint32 length and its bytes, key then value. Entries are sorted byte-wise, so
  // the key starting 0xC3 follows "b". The 35-byte total is what tag_block_size must predict.
  const auto expected = cat({le<uint32_t>(1),
                             text("a"),
                             le<uint32_t>(2),
                             text("xy"),  // keys byte-wise in order
                             le<uint32_t>(1),
                             text("b"),
                             le<uint32_t>(1),
                             text("2"),
                             le<uint32_t>(2),
                             {0xC3, 0xA4},
                             le<uint32_t>(0),    // an empty value
                             le<uint32_t>(0)});  // the end: an empty key
  EXPECT_EQ(s.bytes, expected);
  EXPECT_EQ(tag_block_size(tags), expected.size());

  MemoryStream empty;
  write_tag_block(empty, {});
  EXPECT_EQ(empty.bytes, le<uint32_t>(0));
  // An empty map still writes the four-byte terminator.
  EXPECT_EQ(tag_block_size({}), 4u);

  // Reading merges into the existing map: "a" is overwritten, "keep" survives, and the new keys
  // are added.
  TagMap back = {{"a", "old"}, {"keep", "k"}};
  s.position = 0;
  read_tag_block(s, back);
  EXPECT_EQ(back, (TagMap{{"a", "xy"}, {"b", "2"}, {"\xC3\xA4", ""}, {"keep", "k"}}));
  EXPECT_EQ(s.position, expected.size());

  // Cut anywhere, or claiming a huge length: the short-read error, nothing huge allocated.
  for (size_t n = 0; n < expected.size(); ++n) {
    MemoryStream cut;
    cut.bytes.assign(expected.begin(), expected.begin() + n);
    TagMap t;
    EXPECT_THROW(read_tag_block(cut, t), VornError) << n;
  }
  MemoryStream huge;
  // The length 0xFFFFFFF0 shows up as -16 in the error text, and only three bytes follow it, so
  // the read fails on the short read.
  huge.bytes = cat({le<uint32_t>(0xFFFFFFF0u), text("abc")});
  TagMap t;
  EXPECT_VORN_THROW(read_tag_block(huge, t), "Failed reading -16 bytes from file!");
}

TEST(VbfFormat, PatchesReturnToThePosition) {
  MemoryStream s;
  s.bytes = zeros(32);
  s.position = 20;
  // Writes at an absolute offset and then restores the stream position. The uint64 covers bytes
  // 4–11 and the uint32 covers 16–19, leaving the rest zero.
  patch<uint64_t>(s, 4, 0x1122334455667788ull);
  patch<uint32_t>(s, 16, 7);
  EXPECT_EQ(s.position, 20u);
  EXPECT_EQ(s.bytes,
            cat({zeros(4), le<uint64_t>(0x1122334455667788ull), zeros(4), le<uint32_t>(7), zeros(12)}));
}

TEST(VbfFormat, FlushBlockSizeRule) {
  struct Case {
    uint64_t element_size;
    std::vector<uint64_t> sizes;
    uint64_t block;
  };
  // The expected sizes follow one pattern. Bytes are multiplied up axis by axis until the running
  // product reaches 64 KiB, and below that the result is 0. That product is then cut into k slabs,
  // where each expected k (1, 2, 16, 20, 4, 6) is the first divisor of the reached axis not below
  // product / 262144. When the reached axis is prime, k is product / 65536 instead.
  const Case cases[] = {
      {1, {100, 100}, 0},                       // below 64 KiB: no flush points
      {1, {256, 256}, 65536},                   // exactly 64 KiB: the whole stack
      {2, {512, 512}, 262144},                  // 256 rows
      {4, {1024, 1024}, 262144},                // 64 rows
      {4, {1000, 1000}, 200000},                // 50 rows: the first k that divides 1000 is 20
      {4, {1021, 1021}, 4 * 1021 * 1021 / 63},  // prime rows: just above 64 KiB
      {2, {512, 512, 10}, 262144},              // later axes do not matter
      {8, {100000}, 200000},                    // one long axis: 800000 bytes, k = 4
      {1, {70000}, 70000},                      // the first axis already reaches 64 KiB
      {16, {300, 300, 4}, 240000},              // complex double: 1440000 bytes at axis 1, k = 6 divides 300
      {4, {3, 4294967291ull}, 4 * 3 * 4294967291ull / (4 * 3 * 4294967291ull / 65536)},  // a huge prime axis
  };
  // The message names the element size, axis count and first axis so a failing case can be
  // identified.
  for (const Case& c : cases)
    EXPECT_EQ(choose_flush_block_size(c.element_size, c.sizes), c.block)
        << c.element_size << " x " << c.sizes.size() << " axes, first " << c.sizes[0];
}

TEST(VbfErrorString, Texts) {
  // Code 0 gives an empty text, and positive code 5 gives the category line with no report
  // attached.
  EXPECT_STREQ(vorn_bf_get_errorstring(0), "");
  EXPECT_STREQ(vorn_bf_get_errorstring(5), "Error in vbf module: Error in vbf routine");
  vorn::test::DebugCapture quiet;
  VornError e("f", "a.cpp", 3);
  e("disk gone")(-3);
  const std::string report = e.what();  // processed: now the last error
  // With a negative argument, the category follows the code of the last processed error, -3 here
  // rather than -4, and that error's full report follows after a newline.
  EXPECT_EQ(std::string(vorn_bf_get_errorstring(-4)), "Error in vbf module: Filesystem error\n" + report);
  struct Category {
    int code;
    const char* text;
  };
  // Code -15 has no category of its own and falls back to the generic routine text.
  for (const Category c :
       {Category{-11, "Operation cancelled by caller"}, Category{-10, "Error in vbf filter queue"},
        Category{-9, "Problem with vbf handle"}, Category{-8, "Invalid string buffer supplied"},
        Category{-6, "Stack index error"}, Category{-5, "Error during type conversion"},
        Category{-4, "Error in file format"}, Category{-1, "Error in vbf routine"},
        Category{-15, "Error in vbf routine"}}) {
    VornError last("f", "a.cpp", 3);
    last("m")(c.code);
    const std::string r = last.what();
    EXPECT_EQ(std::string(vorn_bf_get_errorstring(-1)),
              std::string("Error in vbf module: ") + c.text + "\n" + r);
  }
  VornError longer("f", "a.cpp", 3);
  longer("%s", std::string(3000, 'x').c_str())(-3);
  longer.what();
  // A 3000-character message is cut so the returned text holds at most 2047 characters.
  EXPECT_EQ(std::strlen(vorn_bf_get_errorstring(-3)), 2047u);
}

}  // namespace
