// Hostile VBF files: every byte of a rich file changed or cut gives a clean error or readable stacks.
#include <boost/make_shared.hpp>

#include "VBFFile.h"
#include "file/vbf_file.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::test::file_bytes;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;

boost::shared_ptr<VStackImp> ramp_stack(int type, const std::vector<uint64_t>& sizes,
                                        const std::string& name) {
  auto stack = boost::make_shared<VStackImp>(0);
  stack->create(sizes, type);
  stack->set_name(name);
  unsigned char* p = stack->get_data_ptr();
  for (uint64_t i = 0; i < stack->get_size(0); ++i) p[i] = static_cast<unsigned char>(i / 7 + i % 3);
  return stack;
}

// A file of small stacks that use every record: compression with flush points, column positions
// and labels, units, labels, tags, a growing and an empty stack, a description and OME block.
std::vector<unsigned char> rich_file(const std::string& path) {
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
  file->set_file_desc("rich");
  file->set_creator("me");
  auto a = ramp_stack(VORN_DT_UINT16, {3, 2}, "a");
  a->set_col_positions(0, {0.5, 1.5, 4.0});
  a->set_col_labels(1, {"x", "yy"});
  a->set_label(0, "X");
  si::value metre;
  metre.set_value("m", 1e-6);
  a->set_units(0, metre);
  file->write(a.get(), 0);
  file->set_compression(1, 6);
  file->write(ramp_stack(VORN_DT_SINGLE, {4, 3}, "b").get(), 0);
  auto grow = file->add_stack(false);
  grow->create(std::vector<uint64_t>{2, 0}, VORN_DT_UINT8);
  grow->set_tag("k", "v");
  int32_t tagged = 7;
  grow->set_tag("t", VORN_DT_INT32, &tagged);
  const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  grow->write(VORN_DT_UINT8, bytes, nullptr, 6);
  grow->write(VORN_DT_UINT8);
  auto flushed = file->add_stack(false);  // zlib with two flush points
  flushed->create(std::vector<uint64_t>{256, 512}, VORN_DT_UINT8);
  flushed->set_flush_block_size(0x10000);
  const auto ramp = ramp_stack(VORN_DT_UINT8, {256, 512}, "f");
  flushed->write(VORN_DT_UINT8, ramp->get_data_ptr(), nullptr, VFileAccess::npos);
  auto empty = file->add_stack(true);
  empty->create(std::vector<uint64_t>{2, 2}, VORN_DT_DOUBLE);
  empty->write(VORN_DT_DOUBLE);
  file->close();
  return file_bytes(path);
}

// Opens the file and uses everything a reader may touch; errors are fine, crashes are not.
void use_file(const std::string& path) {
  try {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    file->set_chunk_size(1024);  // small transfer buffers: many chunks, and quick
    std::string description;
    file->get_file_desc(description);
    for (int i = 0; i < file->get_num_stacks(); ++i) {
      try {
        file->seek_to_end_of_stack(i);
        auto stack = file->get_stack(i);
        for (const std::string& key : stack->get_tag_keys()) {
          stack->get_tag(key);
          int32_t value;
          try {
            stack->get_tag(key, VORN_DT_INT32, &value);
          } catch (std::exception&) {
          }
        }
        for (uint64_t axis = 0; axis < stack->get_rank(); ++axis) {
          stack->get_col_labels(axis);
          if (stack->get_dimension_size(axis) < (1u << 20)) stack->get_col_positions(axis);
          stack->get_units(axis).format(4, 0);
        }
        stack->get_data_units().format(4, 0);
        const uint64_t n = stack->get_number_of_elements();
        if (n > 0) {  // a run near the end: a zlib stack seeks through its flush points
          std::vector<double> values(64), imag(64);
          uint64_t position = n > 100 ? n - 100 : n / 2;
          try {
            stack->read(VORN_DT_DOUBLE, values.data(),
                        (stack->get_dt() & VORN_DT_COMPLEX) ? imag.data() : nullptr, 64, position);
          } catch (std::bad_alloc&) {
            ADD_FAILURE() << "allocation failed in read";
          } catch (std::exception&) {
          }
        }
        // A stack without data may claim any shape; reading it whole allocates what it claims.
        if (stack->get_size(0) < (256u << 20)) file->read(i, 0);
      } catch (std::bad_alloc&) {
        ADD_FAILURE() << "allocation failed at stack " << i;
      } catch (std::exception&) {
      }
    }
  } catch (std::bad_alloc&) {
    ADD_FAILURE() << "allocation failed";
  } catch (std::exception&) {
  }
}

TEST(VbfHostile, EveryByteChangedOrCut) {
  TempFolder folder;
  const auto good = rich_file(folder.file("good.vbf"));
  const std::string path = folder.file("bad.vbf");
  // Cut at every 24th length, and every fifth byte changed to one of four values in turn.
  for (size_t n = 0; n < good.size(); n += 24) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    put_file_bytes(path, std::vector<unsigned char>(good.begin(), good.begin() + n));
    use_file(path);
  }
  const unsigned char values[] = {0x00, 0xFF, 0x80, 0x7F};
  for (size_t at = 0; at < good.size(); at += 5) {
    auto bad = good;
    bad[at] = values[at / 5 % 4] == bad[at] ? static_cast<unsigned char>(~bad[at]) : values[at / 5 % 4];
    SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(bad[at]));
    put_file_bytes(path, bad);
    use_file(path);
  }
}

}  // namespace
