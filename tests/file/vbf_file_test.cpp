// VBF files and stacks: golden bytes of a whole file, round trips, growing and empty stacks, append,
// cancelled writes, tags, read positions and hostile files.
#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <functional>
#include <sstream>

#include "VBFFile.h"
#include "VornPropsXml.h"
#include "file/vbf_file.h"
#include "file/vbf_format.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using namespace vorn::detail;
using vorn::test::cat;
using vorn::test::file_bytes;
using vorn::test::le;
using vorn::test::live_heap_bytes;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;
using vorn::test::text;

// Passed as a count it means every remaining element; read calls also set the position to it once
// the data is exhausted, and the error for reusing that position shows it as -1.
constexpr uint64_t kAll = VFileAccess::npos;

// Ten element types: eight real ones plus complex single and complex double; the round-trip test
// writes each of them once stored and once compressed.
const int kStackTypes[] = {VORN_DT_UINT8,
                           VORN_DT_INT8,
                           VORN_DT_UINT16,
                           VORN_DT_INT16,
                           VORN_DT_UINT32,
                           VORN_DT_INT32,
                           VORN_DT_SINGLE,
                           VORN_DT_DOUBLE,
                           VORN_DT_COMPLEX | VORN_DT_SINGLE,
                           VORN_DT_COMPLEX | VORN_DT_DOUBLE};

// A stack of the given type whose element i holds the value i % 97 (real and imaginary parts).
boost::shared_ptr<VStackImp> make_stack(int type, const std::vector<uint64_t>& sizes,
                                        const std::string& name = "s") {
  // Sizes may contain zeros; the stack then has no elements and the conversion below is skipped,
  // which the rank-2000 case relies on.
  auto stack = boost::make_shared<VStackImp>(0);
  stack->create(sizes, type);
  stack->set_name(name);
  const uint64_t n = stack->get_number_of_elements();
  std::vector<double> values(n);
  // Values cycle through 0..96, so element i can be checked as i % 97 anywhere, and every value
  // fits even uint8 and int8.
  for (uint64_t i = 0; i < n; ++i) values[i] = double(i % 97);
  if (n > 0) {
    const int from = VORN_DT_DOUBLE;
    // For complex targets the same double array is passed as the imaginary plane, so imaginary
    // parts equal real parts.
    if (type & VORN_DT_COMPLEX)
      vorn_dt_convert(from, type, values.data(), stack->get_data_ptr(), n, values.data(), nullptr);
    else
      vorn_dt_convert(from, type, values.data(), stack->get_data_ptr(), n, nullptr, nullptr);
  }
  return stack;
}

// Copies get_size(0) bytes from the data pointer, so two stacks compare equal only when their raw
// elements in their own type match byte for byte.
std::vector<unsigned char> stack_bytes(const VStackInterface& stack) {
  const unsigned char* p = stack.get_data_ptr();
  return std::vector<unsigned char>(p, p + stack.get_size(0));
}

// Exports the stack's axes, offset and projection as properties; the golden case places this XML
// text in the expected footer extras, so the writer must produce the same text for the same
// position.
std::string position_xml(const VStackInfoInterface& stack) {
  const VStackPosition& position = stack.get_stack_position();
  VProp meta;
  meta["global_pos.axes"] = position.axes;
  meta["global_pos.offset"] = position.offset;
  meta["global_pos.projection"] = position.projection;
  std::string xml;
  vorn_export_xml(xml, meta, 2);
  return xml;
}

// Serialises a default OME document; both golden files end with a tag block holding this XML under
// the key "ome_xml".
std::string fresh_ome_xml() {
  Json::Value document;
  Ome::MapField root(document);
  Ome::OME ome(root);
  std::ostringstream xml;
  Json::write_xml(document, xml);
  return xml.str();
}

// Encodes tags as the file stores them: per pair a uint32 key length, the key bytes, a uint32
// value length and the value bytes, then a uint32 zero ending the block. Example: {{"k","v"}}
// gives 1,'k',1,'v',0, which is 4+1+4+1+4 = 14 bytes.
std::vector<unsigned char> tag_block(const TagMap& tags) {
  std::vector<unsigned char> out;
  for (const auto& [key, value] : tags)
    out = cat({out, le<uint32_t>(key.size()), text(key), le<uint32_t>(value.size()), text(value)});
  return cat({out, le<uint32_t>(0)});
}

std::vector<unsigned char> default_unit() {
  std::vector<unsigned char> out;
  for (int i = 0; i < 9; ++i) out = cat({out, le<int32_t>(0), le<int32_t>(1)});
  return cat({out, le(1.0)});
}

// Writes one 3 x 2 uint16 stack with a file description, a stack tag and a stack description,
// compares the whole file with bytes built field by field, then reads it back.
TEST(VbfFile, GoldenBytesOfASmallFile) {
  TempFolder folder;
  const std::string path = folder.file("g.vbf");
  const auto source = make_stack(VORN_DT_UINT16, {3, 2}, "ab");
  source->set_description("xyz");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->set_file_desc("d");
    auto stack = file->add_stack(false);
    // create from the source takes over sizes, type, name and description, as the expected header
    // shows; the data still has to be written separately below.
    stack->create(source.get(), 0);
    // The tag must be set before the data write completes the stack; a tag set afterwards never
    // reaches the file, as the typed-tags case shows.
    stack->set_tag("k", "v");
    stack->write(VORN_DT_UINT16, source->get_data_ptr(), nullptr, kAll);
    file->close();
  }
  const std::string meta = position_xml(*source);
  // The first stack starts at 35: a 26-byte file header, the one-byte description "d", then the
  // 8-byte metadata position.
  const uint64_t stack_pos = 26 + 1 + 8;
  // Data follows the 368-byte fixed stack header plus the name "ab" (2 bytes) and the description
  // "xyz" (3 bytes): 35 + 373 = 408.
  const uint64_t data_pos = stack_pos + 368 + 2 + 3;
  // Six uint16 elements take 12 bytes, so the footer starts at 420.
  const uint64_t footer_pos = data_pos + 12;
  // The fixed footer adds up to 1444 bytes: 4 for its own size, 120 for two blocks of 15 uint32, 4
  // for the XML length, 80 + 15 * 80 for the unit records, 32 for four uint64 and 4 for the
  // trailing uint32.
  std::vector<unsigned char> units;
  for (int i = 0; i < 15; ++i) units = cat({units, default_unit()});
  // Extras after the fixed footer: one zero-length label per axis of this rank-2 stack, the
  // position XML, then the stack's tag block.
  const auto extras = cat({le<uint32_t>(0), le<uint32_t>(0),  // two empty axis labels
                           text(meta), tag_block({{"k", "v"}})});
  // The metadata position stored in the file header points past the footer's fixed bytes and its
  // extras, which is where the file tag block begins.
  const uint64_t end_pos = footer_pos + 1444 + extras.size();
  const auto expected =
      cat({// File header: magic, version 2, first stack, description length; description; metadata position.
           text("VORN_BF\n"),
           {0xFF, 0xFF},
           le<uint32_t>(2),
           le<uint64_t>(stack_pos),
           le<uint32_t>(1),
           text("d"),
           le<uint64_t>(end_pos),
           // Stack header.
           text("VORN_BF_STACK\n"),
           {0xFF, 0xFF},
           le<uint32_t>(5),
           le<uint32_t>(2),
           le<uint32_t>(3),
           le<uint32_t>(2),
           std::vector<unsigned char>(13 * 4, 0),
           le(1.0),
           le(1.0),
           std::vector<unsigned char>(13 * 8, 0),
           std::vector<unsigned char>(15 * 8, 0),  // offsets
           le<uint32_t>(4),
           le<uint32_t>(0),
           le<uint32_t>(1),  // uint16, stored, level 1
           le<uint32_t>(2),
           le<uint32_t>(3),
           le<uint64_t>(1),
           le<uint64_t>(12),
           le<uint64_t>(0),
           text("ab"),
           text("xyz"),
           // Data: 0 1 2 3 4 5 as uint16.
           le<uint16_t>(0),
           le<uint16_t>(1),
           le<uint16_t>(2),
           le<uint16_t>(3),
           le<uint16_t>(4),
           le<uint16_t>(5),
           // Footer.
           le<uint32_t>(1444),
           std::vector<unsigned char>(2 * 15 * 4, 0),
           le<uint32_t>(meta.size()),
           default_unit(),
           units,
           le<uint64_t>(0),
           le<uint64_t>(0),
           le<uint64_t>(14),
           le<uint64_t>(end_pos),
           le<uint32_t>(0),
           extras,
           // File tag block.
           tag_block({{"ome_xml", fresh_ome_xml()}})});
  // Any change to a field's width, order or default breaks this comparison; the offsets 20, 24,
  // 324, 336, 360 and 368 derived from this layout are also patched by the hostile-file cases
  // below.
  EXPECT_TRUE(vorn::test::same_bytes(file_bytes(path), expected));

  // read(0, 0) keeps the stored type, so the raw bytes read back must equal the source's.
  VBFFile back(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(back->get_num_stacks(), 1);
  std::string description;
  back->get_file_desc(description);
  EXPECT_EQ(description, "d");
  auto stack = back->read(0, 0);
  EXPECT_EQ(stack->get_name(), "ab");
  EXPECT_EQ(stack->get_description(), "xyz");
  EXPECT_EQ(stack_bytes(*stack), stack_bytes(*source));
}

TEST(VbfFile, EmptyFileHoldsHeaderAndOmeBlock) {
  TempFolder folder;
  const std::string path = folder.file("e.vbf");
  { VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write); }  // the destructor closes
  // With no stacks the first-stack position is 0 and the metadata position is 34 = 26 header bytes
  // + empty description + 8 position bytes, so the OME tag block follows it directly.
  const auto expected = cat({text("VORN_BF\n"),
                             {0xFF, 0xFF},
                             le<uint32_t>(2),
                             le<uint64_t>(0),
                             le<uint32_t>(0),
                             le<uint64_t>(34),
                             tag_block({{"ome_xml", fresh_ome_xml()}})});
  EXPECT_TRUE(vorn::test::same_bytes(file_bytes(path), expected));
  VBFFile back(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  EXPECT_EQ(back->get_num_stacks(), 0);
}

struct RoundTripCase {
  int type;
  int compression;
  std::vector<uint64_t> sizes;
};

// Twenty stacks, each type once stored (0) and once compressed (1) at level 6, carrying
// non-default lengths, offsets, labels, units, column labels and column positions that must all
// survive the file.
TEST(VbfFile, EveryTypeCompressedAndNotRoundTrips) {
  TempFolder folder;
  const std::string path = folder.file("r.vbf");
  std::vector<boost::shared_ptr<VStackImp>> written;
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    int i = 0;
    for (int type : kStackTypes)
      for (int compression : {0, 1}) {
        // i counts stacks across both loops, so stack k was written with compression k % 2, which
        // the check below relies on.
        auto stack = make_stack(type, {40, 30, 2}, "stack " + std::to_string(i++));
        stack->set_len(0, 2.5);
        stack->set_off(1, -1.0);
        stack->set_label(2, "z");
        stack->set_units(0, si::value(si::micrometre));
        stack->set_col_labels(2, {"first", "second"});
        stack->set_col_positions(1, std::vector<double>(30, 0.25));
        // The compression set on the file applies to stacks written after it, so it is switched
        // before each write.
        file->set_compression(compression, 6);
        file->write(stack.get(), 0);
        written.push_back(stack);
      }
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), static_cast<int>(written.size()));
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i]->get_name());
    // read(i, 0) builds a full stack in its stored type; units, compression and column positions
    // are checked through get_stack instead.
    auto back = file->read(i, 0);
    EXPECT_EQ(back->get_dt(), written[i]->get_dt());
    EXPECT_EQ(back->get_sizes(), written[i]->get_sizes());
    EXPECT_EQ(back->get_name(), written[i]->get_name());
    EXPECT_EQ(back->get_lengths(), written[i]->get_lengths());
    EXPECT_EQ(back->get_offsets(), written[i]->get_offsets());
    EXPECT_EQ(back->get_labels(), written[i]->get_labels());
    EXPECT_EQ(back->get_col_labels(2), written[i]->get_col_labels(2));
    EXPECT_EQ(stack_bytes(*back), stack_bytes(*written[i]));
    auto stack = file->get_stack(i);
    int compression, level;
    stack->get_compression(compression, level);
    EXPECT_EQ(compression, int(i % 2));
    EXPECT_TRUE(stack->get_units(0) == si::value(si::micrometre));
    EXPECT_EQ(stack->get_col_positions(1), std::vector<double>(30, 0.25));
  }
}

TEST(VbfFile, ConversionOnWriteAndRead) {
  TempFolder folder;
  const std::string path = folder.file("c.vbf");
  const std::vector<vorn_uint8> bytes = {0, 1, 2, 250, 255, 7};
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto stack = file->add_stack(false);
    // A single-precision stack fed uint8 values: the write converts each byte, so 250 and 255 come
    // back unchanged as doubles.
    stack->create({3, 2}, VORN_DT_SINGLE);
    stack->write(VORN_DT_UINT8, bytes.data(), nullptr, kAll);
    auto complex = file->add_stack(false);
    // Type 0 leaves the type to the first write; int16 with an imaginary plane is refused and
    // nothing is committed for this stack.
    complex->create({3}, 0);
    const std::vector<vorn_int16> re = {1, -2, 3}, im = {-4, 5, -6};
    EXPECT_THROW_MSG(complex->write(VORN_DT_INT16, re.data(), im.data(), kAll), std::invalid_argument,
                     "Unsupported data type");
    // The refused stack holds nothing; closing reports that it was never completed, once.
    EXPECT_VORN_THROW(file->close(), "Stack data type not set. Cannot commit stack to file!");
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 1);  // the refused complex int16 stack left nothing behind
  std::vector<double> as_double(6);
  auto stack = file->get_stack(0);
  EXPECT_EQ(stack->get_dt(), VORN_DT_SINGLE);
  // Reading through the file's stack converts the stored singles to doubles on the way out.
  stack->read(VORN_DT_DOUBLE, as_double.data(), nullptr);
  EXPECT_EQ(as_double, (std::vector<double>{0, 1, 2, 250, 255, 7}));
  // A nonzero type in read(index, type) converts the whole stack; only the resulting type is
  // checked.
  auto as_int16 = file->read(0, VORN_DT_INT16);
  EXPECT_EQ(as_int16->get_dt(), VORN_DT_INT16);
}

TEST(VbfFile, SplitComplexPlanes) {
  TempFolder folder;
  const std::string path = folder.file("z.vbf");
  const std::vector<float> re = {1, 2, 3}, im = {-1, -2, -3};
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto stack = file->add_stack(false);
    // Creating with type 0 defers the choice of element type to the first write.
    stack->create({3}, 0);
    stack->write(VORN_DT_SINGLE, re.data(), im.data(), kAll);  // becomes complex single
    EXPECT_EQ(stack->get_dt(), VORN_DT_COMPLEX | VORN_DT_SINGLE);
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  std::vector<float> re_back(3), im_back(3);
  // Reading into two single arrays splits the stored complex elements back into their planes.
  file->get_stack(0)->read(VORN_DT_SINGLE, re_back.data(), im_back.data());
  EXPECT_EQ(re_back, re);
  EXPECT_EQ(im_back, im);
}

TEST(VbfFile, GrowingAndEmptyStacks) {
  TempFolder folder;
  const std::string path = folder.file("g.vbf");
  const std::vector<vorn_uint8> data(36, 9);
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto growing = file->add_stack(false);
    // A last size of 0 makes the stack grow along that axis: each plane holds 4 x 3 = 12 elements,
    // and the final size counts the whole planes written.
    growing->create({4, 3, 0}, VORN_DT_UINT8);
    // 24 elements are two whole planes; the next 6 leave the third plane half full.
    growing->write(VORN_DT_UINT8, data.data(), nullptr, 24);
    growing->write(VORN_DT_UINT8, data.data(), nullptr, 6);
    // write with a type and no data finishes the stack, which is refused while the last plane is
    // incomplete; the stack stays open for more data.
    EXPECT_VORN_THROW(growing->write(VORN_DT_UINT8), "Not on sample boundary!");
    growing->write(VORN_DT_UINT8, data.data(), nullptr, 6);
    // After 24 + 6 + 6 = 36 elements, three whole planes, finishing succeeds and fixes the last
    // size at 3.
    growing->write(VORN_DT_UINT8);
    EXPECT_EQ(growing->get_sizes(), (std::vector<uint64_t>{4, 3, 3}));

    auto flat = file->add_stack(false);  // a plane of 0 elements: no data can be written
    flat->create({4, 0, 0}, VORN_DT_UINT8);
    // With a plane of 0 elements even one element exceeds the stack, yet finishing it with no data
    // is accepted and stored with sizes 4, 0, 0.
    EXPECT_VORN_THROW(flat->write(VORN_DT_UINT8, data.data(), nullptr, 1),
                      "Trying to write more samples than the stack is long!");
    flat->write(VORN_DT_UINT8);

    // add_stack(true) makes a stack that takes no data at all; it is stored without elements and
    // reads back as zeros.
    auto empty = file->add_stack(true);
    empty->create({2, 2}, VORN_DT_DOUBLE);
    EXPECT_VORN_THROW(empty->write(VORN_DT_DOUBLE, data.data(), nullptr, 1),
                      "Trying to write to empty stack!");
    empty->write(VORN_DT_DOUBLE);
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 3);
  EXPECT_EQ(file->get_stack(0)->get_sizes(), (std::vector<uint64_t>{4, 3, 3}));
  EXPECT_EQ(file->get_stack(1)->get_sizes(), (std::vector<uint64_t>{4, 0, 0}));
  auto empty = file->get_stack(2);
  std::vector<double> values(4, 3.0);
  uint64_t position = 0;
  // Reading all four elements returns 4, overwrites the 3.0 placeholders with zeros and sets the
  // position to kAll because nothing is left.
  EXPECT_EQ(empty->read(VORN_DT_DOUBLE, values.data(), nullptr, kAll, position), 4u);
  EXPECT_EQ(values, std::vector<double>(4, 0.0));
  EXPECT_EQ(position, kAll);
}

TEST(VbfFile, ReadPositions) {
  TempFolder folder;
  const std::string path = folder.file("p.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    // Compressed, so the reads below must reach arbitrary elements inside compressed data.
    file->set_compression(1, 6);
    file->write(make_stack(VORN_DT_INT32, {100}).get(), 0);
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  auto stack = file->get_stack(0);
  std::vector<vorn_int32> out(100);
  uint64_t position = 0;
  // A read of 10 elements from position 0 advances the position to 10.
  EXPECT_EQ(stack->read(VORN_DT_INT32, out.data(), nullptr, 10, position), 10u);
  EXPECT_EQ(position, 10u);
  position = kAll - 1;  // go on from the last read
  // kAll - 1 continues where the previous call stopped, at element 10, whose value is 10 % 97 =
  // 10.
  EXPECT_EQ(stack->read(VORN_DT_INT32, out.data(), nullptr, 10, position), 10u);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(position, 20u);
  // 101 lies beyond the 100 elements and is an error with id -15, while 100 itself is a valid
  // empty read.
  position = 101;
  try {
    stack->read(VORN_DT_INT32, out.data(), nullptr, 1, position);
    ADD_FAILURE() << "read past the end";
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Invalid read position!");
    EXPECT_EQ(e.get_id(), -15);
  }
  position = 100;  // at the end: nothing, and the position is exhausted
  EXPECT_EQ(stack->read(VORN_DT_INT32, out.data(), nullptr, 5, position), 0u);
  EXPECT_EQ(position, kAll);
  // Passing the exhausted position back in is refused rather than returning 0 again.
  EXPECT_VORN_THROW(stack->read(VORN_DT_INT32, out.data(), nullptr, 5, position),
                    "Invalid position (-1) passed. Possible reason: Last read call exhausted data.");
  // Random single elements of the compressed stack, backwards and forwards.
  for (uint64_t at : {99u, 3u, 50u, 0u, 98u, 64u}) {
    // Each position is set explicitly before the read; values wrap at 97, so 99 reads 2 and 98
    // reads 1.
    position = at;
    vorn_int32 one = -1;
    stack->read(VORN_DT_INT32, &one, nullptr, 1, position);
    EXPECT_EQ(one, vorn_int32(at % 97));
  }
}

TEST(VbfFile, AppendKeepsOldStacksAndWritesNewTags) {
  TempFolder folder;
  const std::string path = folder.file("a.vbf");
  {
    // This file object is destroyed without an explicit close; both stacks must still be present
    // when appending.
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->write(make_stack(VORN_DT_UINT8, {5}, "one").get(), 0);
    file->write(make_stack(VORN_DT_UINT8, {6}, "two").get(), 0);
  }
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_append);
    EXPECT_EQ(file->get_num_stacks(), 2);
    // In append mode the header already exists, so the file description can no longer change,
    // while set_creator is still accepted.
    EXPECT_VORN_THROW(file->set_file_desc("late"), "Header already written. Cannot set file description!");
    file->set_creator("appender");
    file->write(make_stack(VORN_DT_UINT8, {7}, "three").get(), 0);
    file->close();
    file->close();  // a second close does nothing
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 3);
  // Old stacks keep their order and the appended one becomes index 2 with its 7 elements.
  EXPECT_EQ(file->read(0, 0)->get_name(), "one");
  EXPECT_EQ(file->read(2, 0)->get_name(), "three");
  EXPECT_EQ(file->read(2, 0)->get_number_of_elements(), 7u);
}

// Cancels the transfer whose chunk count reaches `cancel_at`.
struct Canceller {
  // Progress calls seen so far; the cancelling case resets it to restart the count.
  int calls = 0;
  // The call number that cancels; the pre-increment makes the first call 1.
  int cancel_at = 0;
  // Returning 0 cancels the transfer and 1 lets it go on; the int argument is ignored and user
  // must point to a Canceller.
  static int callback(int, void* user) {
    auto* self = static_cast<Canceller*>(user);
    return ++self->calls == self->cancel_at ? 0 : 1;
  }
};

TEST(VbfFile, CancelledMiddleWriteKeepsTheFile) {
  TempFolder folder;
  const std::string path = folder.file("x.vbf");
  // With cancel_at 2, the first stack's write makes call 1 and the second stack's write makes call
  // 2, which cancels it with id -11.
  Canceller canceller{0, 2};
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->set_progress_callback(&Canceller::callback, &canceller);
    file->write(make_stack(VORN_DT_UINT16, {10}, "first").get(), 0);
    try {
      file->write(make_stack(VORN_DT_UINT16, {10}, "cancelled").get(), 0);
      ADD_FAILURE() << "not cancelled";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), "Cancelled by user!");
      EXPECT_EQ(e.get_id(), -11);
    }
    // Later calls are 3 and up and never match, so the third stack is written normally.
    file->write(make_stack(VORN_DT_UINT16, {10}, "third").get(), 0);
    // A stack cancelled in its second chunk refuses further writes; the file goes on without it.
    file->set_chunk_size(8);
    canceller.calls = 0;
    auto stack = file->add_stack(false);
    stack->create({10}, VORN_DT_UINT16);
    const std::vector<vorn_uint16> data(10, 3);
    EXPECT_VORN_THROW(stack->write(VORN_DT_UINT16, data.data(), nullptr, 10), "Cancelled by user!");
    // After cancellation the stack cannot even be finished; it is dropped and close still
    // succeeds.
    EXPECT_VORN_THROW(stack->write(VORN_DT_UINT16),
                      "Stack could not be written and is not part of the file!");
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  // Only the two completed stacks remain, in write order, with no gap where the cancelled one was.
  ASSERT_EQ(file->get_num_stacks(), 2);
  EXPECT_EQ(file->read(0, 0)->get_name(), "first");
  EXPECT_EQ(file->read(1, 0)->get_name(), "third");
}

TEST(VbfFile, IncompleteLastStackIsReportedOnceAndTheFileStaysReadable) {
  TempFolder folder;
  const std::string path = folder.file("i.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->write(make_stack(VORN_DT_UINT8, {4}, "whole").get(), 0);
    auto part = file->add_stack(false);
    part->create({10}, VORN_DT_UINT8);
    const std::vector<vorn_uint8> some(5, 1);
    // Only 5 of the 10 elements; close must fail on this stack but still complete the file without
    // it.
    part->write(VORN_DT_UINT8, some.data(), nullptr, 5);
    EXPECT_VORN_THROW(file->close(), "Not enough samples written!");
    file->close();  // reported once
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  // The reader sees only the whole stack; the partial data written before the error does not count
  // as a stack.
  ASSERT_EQ(file->get_num_stacks(), 1);
  EXPECT_EQ(file->read(0, 0)->get_name(), "whole");
}

TEST(VbfFile, TypedTags) {
  TempFolder folder;
  const std::string path = folder.file("t.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto stack = file->add_stack(false);
    stack->create({1}, VORN_DT_UINT8);
    const double d = 2.5;
    const vorn_packed_rgb packed = 0x123456;
    const vorn_cplx<vorn_int16> c(3, -4);
    // Typed tags take a type code and a pointer to one value; packed RGB and complex int16 are
    // stored, plain RGB and unknown codes are refused.
    stack->set_tag("b_double", VORN_DT_DOUBLE, &d);
    stack->set_tag("a_packed", VORN_DT_PACKED_RGB, &packed);
    stack->set_tag("c_complex", VORN_DT_COMPLEX | VORN_DT_INT16, &c);
    stack->set_tag("text", "plain");
    const _s_vorn_RGB rgb(1, 2, 3);
    EXPECT_THROW(stack->set_tag("rgb", VORN_DT_RGB, &rgb), VornError);
    EXPECT_VORN_THROW(stack->set_tag("x", 0x80000001, &d), "Tag type not supported!");
    EXPECT_VORN_THROW(stack->set_tag("", "v"), "Invalid tag key!");
    const vorn_uint8 one = 1;
    stack->write(VORN_DT_UINT8, &one, nullptr, 1);
    // The data write above completed the stack, so this tag is not saved and is missing from the
    // key list below.
    stack->set_tag("late", "not in the file");
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  auto stack = file->get_stack(0);
  // Keys come back sorted, not in the order they were set.
  EXPECT_EQ(stack->get_tag_keys(), (std::vector<std::string>{"a_packed", "b_double", "c_complex", "text"}));
  double d = 0;
  EXPECT_TRUE(stack->get_tag("b_double", VORN_DT_DOUBLE, &d));
  EXPECT_EQ(d, 2.5);
  vorn_uint32 packed = 0;
  // A packed RGB tag reads back as uint32 with the same 0x123456 value.
  EXPECT_TRUE(stack->get_tag("a_packed", VORN_DT_UINT32, &packed));
  EXPECT_EQ(packed, 0x123456u);
  vorn_cplx<vorn_int16> c;
  EXPECT_TRUE(stack->get_tag("c_complex", VORN_DT_COMPLEX | VORN_DT_INT16, &c));
  EXPECT_EQ(c, vorn_cplx<vorn_int16>(3, -4));
  // The typed get_tag reports a missing key by returning false, while the string form throws.
  EXPECT_FALSE(stack->get_tag("missing", VORN_DT_DOUBLE, &d));
  EXPECT_VORN_THROW(stack->get_tag("missing"), "Tag with key 'missing' not found!");
  EXPECT_EQ(stack->get_tag("text"), "plain");
  // After close the stack object still exists; only its data reads are refused.
  file->close();
  vorn_uint8 value;
  uint64_t position = 0;
  EXPECT_VORN_THROW(stack->read(VORN_DT_UINT8, &value, nullptr, 1, position),
                    "Cannot access VBFStack, file has been closed!");
  EXPECT_EQ(stack->get_tag("text"), "plain");  // the description and tags stay
}

TEST(VbfFile, TypedPropertyTagsReadBackWhateverTheyHold) {
  TempFolder folder;
  const std::string path = folder.file("p.vbf");
  VProp structure;
  structure["a.b"] = 2.5;
  structure["name"] = VPropstring(L"x");
  VProparray<VProp> cells(1, 2);
  cells[0] = vorn_int32(1);
  cells[1] = VPropstring(L"two");
  // Each kind of property is stored with the cell type and must compare equal after reading:
  // scalars, text, a nested structure, a cell array and a double array.
  const std::pair<const char*, VProp> properties[] = {
      {"double", VProp(2.5)},   {"int16", VProp(vorn_int16(-3))}, {"text", VProp(VPropstring(L"plain"))},
      {"structure", structure}, {"cells", VProp(cells)},          {"matrix", VProp(VProparray<double>(2, 3))},
  };
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    // A no-data stack is enough to carry tags; the write with only a type completes it, and the
    // destructor finishes the file.
    auto stack = file->add_stack(true);
    stack->create(std::vector<uint64_t>{1}, VORN_DT_UINT8);
    for (const auto& [key, property] : properties) stack->set_tag(key, VORN_DT_CELL, &property);
    stack->write(VORN_DT_UINT8);
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  auto stack = file->get_stack(0);
  for (const auto& [key, property] : properties) {
    SCOPED_TRACE(key);
    VProp back;
    // Reading a cell tag fills a VProp whatever kind of value it held.
    ASSERT_TRUE(stack->get_tag(key, VORN_DT_CELL, &back));
    EXPECT_TRUE(back == property);
  }
  VProp missing;
  EXPECT_FALSE(stack->get_tag("missing", VORN_DT_CELL, &missing));
}

// Completing a fixed-size stack that holds nothing is refused before its header: the file is
// byte for byte the one written without that stack.
TEST(VbfFile, RefusedCompletionLeavesNothingInTheFile) {
  TempFolder folder;
  using Steps = std::function<void(VBFFileInterface&, bool)>;
  const auto first = make_stack(VORN_DT_UINT8, {6}, "first"), next = make_stack(VORN_DT_UINT8, {4}, "next");
  // Declares a 4-element uint8 stack and writes nothing to it, so completing it must fail.
  auto unwritten = [](VBFFileInterface& file) {
    auto stack = file.add_stack(false);
    stack->create(std::vector<uint64_t>{4}, VORN_DT_UINT8);
    return stack;
  };
  const std::pair<const char*, Steps> cases[] = {
      {"write(type)",
       [&](VBFFileInterface& file, bool refused) {
         auto stack = unwritten(file);
         if (refused) {
           // While this table lives, every write through the call table fails and is counted; the
           // check below shows the refusal comes before any byte is written.
           vorn::test::FileCallsOverride table;
           // Static because the captureless lambda below can only reach variables with static
           // storage; reset for each run.
           static int writes;
           writes = 0;
           table.calls().write = [](int, const void*, size_t) -> ssize_t { return ++writes, -1; };
           EXPECT_VORN_THROW(stack->write(VORN_DT_UINT8), "Not enough samples written!");
           EXPECT_EQ(writes, 0);
         }
         // The same stack then gets the 4 bytes of next and is completed normally, so both runs
         // end with the same stacks.
         stack->write(VORN_DT_UINT8, next->get_data_ptr(), nullptr, 4);
         file.close();
       }},
      {"close",
       [&](VBFFileInterface& file, bool refused) {
         if (refused) {
           // The unwritten stack is left for close to complete, which fails; the second close then
           // finishes the file.
           unwritten(file);
           EXPECT_VORN_THROW(file.close(), "Not enough samples written!");
         }
         file.close();
       }},
      {"add_stack",
       [&](VBFFileInterface& file, bool refused) {
         if (refused) {
           unwritten(file);
           // Adding a stack first completes the open one, which fails; the later write of next
           // must still come out as in the plain run.
           EXPECT_VORN_THROW(file.add_stack(false), "Not enough samples written!");
         }
         file.write(next.get(), 0);
         file.close();
       }},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    // Index 0 holds the plain run and index 1 the refused run, through the bool-to-index
    // conversion.
    std::vector<unsigned char> bytes[2];
    for (bool refused : {false, true}) {
      const std::string path = folder.file(refused ? "refused.vbf" : "plain.vbf");
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
      file->write(first.get(), 0);
      steps(*file, refused);
      // The steps closed the file, so its bytes are complete here although the file object still
      // lives.
      bytes[refused] = file_bytes(path);
    }
    // Byte equality shows the refused stack left neither a header nor any change to the file's
    // position fields.
    EXPECT_TRUE(vorn::test::same_bytes(bytes[1], bytes[0]));
  }
}

// Stacks share the open file with the file object: one that outlives the file refuses, and the
// file itself is closed with its object, so that it can be opened again at once.
TEST(VbfFile, StacksOutlivingTheirFileRefuseAndHoldNoFileOpen) {
  TempFolder folder;
  const std::string path = folder.file("o.vbf");
  boost::shared_ptr<VBFStackInterface> written, read;
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->write(make_stack(VORN_DT_UINT8, {4}, "first").get(), 0);
    // add_stack hands out a shared pointer that outlives the file object at the end of this block.
    written = file->add_stack(false);
    written->create(std::vector<uint64_t>{4, 0}, VORN_DT_UINT8);  // completed by the close
  }
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    ASSERT_EQ(file->get_num_stacks(), 2);
    // A stack from a read-mode file, also kept beyond its file object.
    read = file->get_stack(0);
  }
  vorn_uint8 value = 0;
  EXPECT_VORN_THROW(written->write(VORN_DT_UINT8, &value, nullptr, 1),
                    "Cannot access VBFStack, file has been closed!");
  uint64_t position = 0;
  EXPECT_VORN_THROW(read->read(VORN_DT_UINT8, &value, nullptr, 1, position),
                    "Cannot access VBFStack, file has been closed!");
  // Data access is refused but the name read with the header is still available.
  EXPECT_EQ(read->get_name(), "first");
  // Reopening for append shows both earlier file objects released the file; the two stacks are
  // still there.
  VBFFile again(VPropstring(path, VPropstring::utf8), VFile::mode_append);
  EXPECT_EQ(again->get_num_stacks(), 2);
}

TEST(VbfFile, FileErrors) {
  TempFolder folder;
  const std::string path = folder.file("f.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->set_file_desc("before");
    file->write(make_stack(VORN_DT_UINT8, {4}).get(), 0);
    // Once a stack has been written the header is fixed, so the description is refused.
    EXPECT_VORN_THROW(file->set_file_desc("after"), "Header already written. Cannot set file description!");
    // Seeking to a stack's end works only in read mode.
    EXPECT_VORN_THROW(file->seek_to_end_of_stack(0),
                      "File must be open in read mode to allow seeking to end of file!");
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  try {
    // Setting the description on a read-mode file fails with id -9.
    file->set_file_desc("x");
    ADD_FAILURE();
  } catch (VornError& e) {
    EXPECT_EQ(e.get_id(), -9);
  }
  try {
    // Only one stack exists, so index 1 is out of range, with id -4.
    file->get_stack(1);
    ADD_FAILURE();
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Invalid stack index 1!");
    EXPECT_EQ(e.get_id(), -4);
  }
  EXPECT_VORN_THROW(file->seek_to_end_of_stack(1), "Invalid stack number!");
  // The only stack ends where the file tag block begins: the metadata position behind "before".
  const auto bytes = file_bytes(path);
  uint64_t tag_block = 0;
  // The metadata position sits after the 26-byte header and the 6 bytes of "before".
  std::memcpy(&tag_block, bytes.data() + 26 + 6, 8);
  EXPECT_EQ(file->seek_to_end_of_stack(0), tag_block);
  // Read mode also refuses new stacks.
  EXPECT_VORN_THROW(file->add_stack(false), "File not open for writing!");
}

TEST(VbfFile, WriterRefusesBeforeWritingAnything) {
  TempFolder folder;
  const std::string path = folder.file("w.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    // Compression type 2 is refused, and with type 1 level 12 is refused while level 1 is
    // accepted.
    file->set_compression(2, 1);
    EXPECT_VORN_THROW(file->write(make_stack(VORN_DT_UINT8, {2}).get(), 0),
                      "Invalid compression type specified!");
    file->set_compression(1, 12);
    EXPECT_VORN_THROW(file->write(make_stack(VORN_DT_UINT8, {2}).get(), 0), "Invalid compression level 12!");
    file->set_compression(1, 1);
    // A 4-byte chunk cannot hold one 8-byte double, so that stack is refused.
    file->set_chunk_size(4);
    EXPECT_VORN_THROW(file->write(make_stack(VORN_DT_DOUBLE, {2}).get(), 0),
                      "Chunk size is smaller than one element!");
    file->close();
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  // None of the three refusals left a stack in the file.
  EXPECT_EQ(file->get_num_stacks(), 0);
}

// A stack of more axes than the records hold is refused before its description is taken over or
// its position made: either holds rank x rank values (32 MB at 2000 axes), of which nothing stays.
TEST(VbfFile, RankAboveFifteenIsRefusedBeforeAnythingGrowsWithIt) {
  TempFolder folder;
  const std::string path = folder.file("r.vbf");
  // 2000 zero sizes give a stack with no elements, so only its rank is large.
  const std::vector<uint64_t> many(2000, 0);
  const char* const refused = "Stack rank 2000 exceeds the 15 axes a VBF file can hold!";
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    const auto source = make_stack(VORN_DT_UINT8, many);
    // Heap growth across the refused write must stay under 1 MiB, far below what rank x rank
    // values would need.
    size_t before = live_heap_bytes();
    try {
      file->write(source.get(), 0);
      ADD_FAILURE() << "accepted";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), refused);
      EXPECT_EQ(e.get_id(), VORN_ERR_INVALID_ARGUMENT);
    }
    EXPECT_LT(live_heap_bytes(), before + (1u << 20));
    // The file still accepts a normal stack after the refusal, and it is the only one read back.
    file->write(make_stack(VORN_DT_UINT8, {2, 3}).get(), 0);

    const auto stack = file->add_stack(false);
    // The same rank through add_stack and create is refused only when the stack is completed.
    stack->create(many, VORN_DT_UINT8);
    before = live_heap_bytes();
    EXPECT_VORN_THROW(stack->write(VORN_DT_UINT8), refused);
    EXPECT_LT(live_heap_bytes(), before + (1u << 20));
    EXPECT_VORN_THROW(file->close(), refused);  // closing tries to complete it once more
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 1);
  EXPECT_EQ(file->get_stack(0)->get_sizes(), (std::vector<uint64_t>{2, 3}));
}

// --- Hostile files ---------------------------------------------------------------------------------

std::vector<unsigned char> three_stack_file(const TempFolder& folder, std::vector<uint64_t>& stack_pos) {
  // Writes three 8 x 4 stacks: "a" stored as uint16, then "b" single and "c" uint8, both
  // compressed because the compression setting carries over.
  const std::string path = folder.file("h.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->write(make_stack(VORN_DT_UINT16, {8, 4}, "a").get(), 0);
    file->set_compression(1, 6);
    file->write(make_stack(VORN_DT_SINGLE, {8, 4}, "b").get(), 0);
    file->write(make_stack(VORN_DT_UINT8, {8, 4}, "c").get(), 0);
  }
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  stack_pos = {34};  // behind the header (26), an empty description and the metadata position
  // Each stack after the first starts where the previous one ends, so the ends of stacks 0 and 1
  // give the starts of stacks 1 and 2.
  for (uint64_t i = 0; i + 1 < 3; ++i) stack_pos.push_back(file->seek_to_end_of_stack(i));
  // The reader is destroyed on return; callers patch the returned bytes and write them to other
  // files.
  return file_bytes(path);
}

TEST(VbfFile, HostileFilesGiveCleanErrors) {
  TempFolder folder;
  std::vector<uint64_t> pos;
  const auto good = three_stack_file(folder, pos);
  const std::string path = folder.file("bad.vbf");
  struct Case {
    const char* name;
    uint64_t offset;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  // Offsets inside the fixed headers: 20 is a stack's rank, 360 the 8-byte field that points to
  // the next stack, 336 the name length and 22 the file description length; 0xFFFFFF00 read as a
  // signed 32-bit length shows as -256.
  const Case cases[] = {
      {"magic", 0, {'X'}, "No VBF file header found!"},
      {"rank 16", pos[1] + 20, le<uint32_t>(16), "Invalid stack rank 16 in header!"},
      {"chain loop", pos[2] + 360, le<uint64_t>(pos[0]), "Invalid stack position specified in header!"},
      {"self loop", pos[0] + 360, le<uint64_t>(pos[0]), "Invalid stack position specified in header!"},
      {"huge description", 22, le<uint32_t>(0xFFFFFF00u), "Failed reading -256 bytes from file!"},
      {"huge name", pos[1] + 336, le<uint32_t>(0x7FFFFFFFu), "Failed reading 2147483647 bytes from file!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    // Patches a copy, so every case starts from the intact file.
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    put_file_bytes(path, bad);
    try {
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
      ADD_FAILURE() << "opened";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), c.message);
    }
  }
  // Cut anywhere: a clean error or a file with the stacks that are whole.
  for (size_t n = 0; n < good.size(); n += 7) {
    // Every seventh length from 0 up; opening or reading may throw any std::exception, but must
    // end in an error or in readable stacks.
    put_file_bytes(path, std::vector<unsigned char>(good.begin(), good.begin() + n));
    try {
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
      for (int i = 0; i < file->get_num_stacks(); ++i) file->read(i, 0);
    } catch (std::exception&) {
    }
  }
}

TEST(VbfFile, UnclosedFileReadsItsCompleteStacks) {
  TempFolder folder;
  std::vector<uint64_t> pos;
  auto bytes = three_stack_file(folder, pos);
  const auto zero = le<uint64_t>(0);
  std::copy(zero.begin(), zero.end(), bytes.begin() + 26);  // the metadata position its writer never wrote
  put_file_bytes(folder.file("u.vbf"), bytes);
  VBFFile file(VPropstring(folder.file("u.vbf"), VPropstring::utf8), VFile::mode_read);
  // With a zeroed metadata position the reader still finds all three stacks and reads the last
  // one.
  EXPECT_EQ(file->get_num_stacks(), 3);
  EXPECT_EQ(file->read(2, 0)->get_name(), "c");
}

TEST(VbfFile, StackOfARefusedTypeKeepsTheOthersReadable) {
  TempFolder folder;
  std::vector<uint64_t> pos;
  auto bytes = three_stack_file(folder, pos);
  // The compressed stack: its stored bytes could hold the wider elements, only the type is refused.
  const auto int64 = le<uint32_t>(VORN_DT_INT64);
  // 324 is the type field of a stack header, so stack 1 now claims int64.
  std::copy(int64.begin(), int64.end(), bytes.begin() + pos[1] + 324);
  put_file_bytes(folder.file("t.vbf"), bytes);
  VBFFile file(VPropstring(folder.file("t.vbf"), VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 3);
  // Only the patched stack fails, with std::invalid_argument; the stacks on either side of it
  // still read.
  EXPECT_THROW_MSG(file->read(1, 0), std::invalid_argument, "Unsupported data type");
  EXPECT_EQ(file->read(0, 0)->get_name(), "a");
  EXPECT_EQ(file->read(2, 0)->get_name(), "c");
}

TEST(VbfFile, FooterSizesBelowFourAreFormatErrors) {
  TempFolder folder;
  std::vector<uint64_t> pos;
  const auto good = three_stack_file(folder, pos);
  // The first stack is stored: its footer follows 368 + 1 + 0 + 64 bytes.
  const uint64_t footer = pos[0] + 368 + 1 + 64;
  // Confirms that the offset points at the first little-endian byte of the footer size before it
  // is overwritten.
  ASSERT_EQ(good[footer], 0xA4);  // 1444 = 0x5A4
  // Sizes 0 to 3 cannot even hold the 4-byte size field and are format errors with id -4.
  for (uint32_t size : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(size);
    auto bytes = good;
    const auto stored = le<uint32_t>(size);
    std::copy(stored.begin(), stored.end(), bytes.begin() + footer);
    put_file_bytes(folder.file("s.vbf"), bytes);
    try {
      VBFFile file(VPropstring(folder.file("s.vbf"), VPropstring::utf8), VFile::mode_read);
      ADD_FAILURE();
    } catch (VornError& e) {
      EXPECT_EQ(std::string(e.get_msg()), "Invalid stack footer size " + std::to_string(size) + "!");
      EXPECT_EQ(e.get_id(), -4);
    }
  }
}

TEST(VbfFile, StoredDataMustHoldTheStackBeforeAnythingIsAllocated) {
  TempFolder folder;
  std::vector<uint64_t> pos;
  const auto good = three_stack_file(folder, pos);
  const std::string path = folder.file("d.vbf");
  struct Case {
    const char* name;
    int stack;
    std::vector<uint32_t> sizes;  // written over the stored sizes
  };
  const Case cases[] = {
      {"stored, one row more", 0, {8, 5}},                         // would read footer bytes as elements
      {"compressed, beyond any deflate", 1, {0x40000000u, 0x10}},  // 16 GiB from a few bytes
      {"compressed, more than deflate can expand", 2, {8, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    for (size_t axis = 0; axis < c.sizes.size(); ++axis) {
      const auto size = le<uint32_t>(c.sizes[axis]);
      // Sizes start at offset 24 of a stack header, 4 bytes per axis.
      std::copy(size.begin(), size.end(), bytes.begin() + pos[c.stack] + 24 + 4 * axis);
    }
    put_file_bytes(path, bytes);
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    ASSERT_EQ(file->get_num_stacks(), 3);
    // Both the whole-stack read and a 16-element read through get_stack are refused with id -4.
    EXPECT_VORN_THROW(file->read(c.stack, 0), "Stored data too short for the stack!");
    std::vector<double> values(16);
    uint64_t position = 0;
    try {
      file->get_stack(c.stack)->read(VORN_DT_DOUBLE, values.data(), nullptr, 16, position);
      ADD_FAILURE() << "read";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), "Stored data too short for the stack!");
      EXPECT_EQ(e.get_id(), -4);
    }
    // The other two stacks are untouched and must still read.
    for (int other = 0; other < 3; ++other) {
      if (other != c.stack) {
        EXPECT_NO_THROW(file->read(other, 0));
      }
    }
  }
}

TEST(VbfFile, AttachedDescriptorAtAnOffset) {
  TempFolder folder;
  const std::string path = folder.file("at.bin");
  // The descriptor is opened directly and 6 bytes are written first, so the VBF data begins at
  // offset 6.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "prefix", 6), 6);
  {
    VBFFileImp file;
    // attach writes from the descriptor's current position, behind the prefix.
    file.attach(fd, VFile::mode_write);
    EXPECT_TRUE(file.is_attached());
    file.write(make_stack(VORN_DT_INT16, {7}, "inside").get(), 0);
    // close is refused for an attached file; detach returns the descriptor it was given.
    EXPECT_VORN_THROW(file.close(), "File not opened with open(), cannot close.");
    EXPECT_EQ(file.detach(), fd);  // finishes once more and hands the descriptor back
  }
  const auto bytes = file_bytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "prefix");
  EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 13), "VORN_BF");
  uint64_t first_stack = 0;
  std::memcpy(&first_stack, bytes.data() + 6 + 14, 8);
  EXPECT_EQ(first_stack, 6u + 26 + 8);  // positions are absolute
  // Reading also starts at the descriptor's current position, so it is moved back to offset 6
  // first.
  ASSERT_EQ(::lseek(fd, 6, SEEK_SET), 6);
  {
    VBFFileImp file;
    file.attach(fd, VFile::mode_read);
    ASSERT_EQ(file.get_num_stacks(), 1);
    EXPECT_EQ(static_cast<VBFFileInterface&>(file).read(0, 0)->get_name(), "inside");
    // Detach before the object is destroyed; the descriptor is then closed directly below.
    file.detach();
  }
  ::close(fd);
}

}  // namespace
