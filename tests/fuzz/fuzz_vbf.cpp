// fuzz_vbf.cpp -- a VBF file opened and everything a reader may touch used, through the public
// interface only.
#include <vector>

#include "VBFFile.h"
#include "fuzz_support.h"

namespace {

// A stack read in a few runs of a few elements, and whole when that takes little memory: a
// reader's own buffers are its business, the library's are what is checked.
void use_stack(VBFFileInterface& file, int index) {
  file.seek_to_end_of_stack(static_cast<uint64_t>(index));
  const auto stack = file.get_stack(static_cast<uint64_t>(index));
  for (const std::string& key : stack->get_tag_keys()) {
    stack->get_tag(key);
    int value;
    try {
      stack->get_tag(key, VORN_DT_INT32, &value);
    } catch (const std::exception&) {
    }
  }
  for (uint64_t axis = 0; axis < stack->get_rank(); ++axis) {
    stack->get_col_labels(axis);
    if (stack->get_dimension_size(axis) < 4096) stack->get_col_positions(axis);
    stack->get_units(axis).format(4, 0);
  }
  stack->get_data_units().format(4, 0);
  const uint64_t n = stack->get_number_of_elements();
  std::vector<double> values(64), imag(64);
  for (uint64_t position : {uint64_t(0), n / 2, n > 64 ? n - 64 : 0}) {
    if (position >= n) continue;
    try {
      stack->read(VORN_DT_DOUBLE, values.data(), imag.data(), 64, position);
    } catch (const std::exception&) {
    }
  }
  if (stack->get_size(0) < (16u << 20)) file.read(static_cast<uint64_t>(index), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorn::fuzz::MemoryFile memory("vorn_fuzz_vbf");
  const int fd = memory.hold(data, size);
  try {
    VBFFile file;
    file->attach(fd, VFile::mode_read);
    file->set_chunk_size(1024);
    std::string description;
    file->get_file_desc(description);
    for (int i = 0; i < file->get_num_stacks() && i < 16; ++i) {
      try {
        use_stack(*file, i);
      } catch (const std::exception&) {
      }
    }
    file->detach();
  } catch (const std::exception&) {
  }
  return 0;
}
