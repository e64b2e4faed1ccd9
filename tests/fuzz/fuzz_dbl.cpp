// fuzz_dbl.cpp -- a legacy .dbl file read by its reader and opened as a one-stack VBF file.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "VBFFile.h"
#include "VornDbl.h"
#include "fuzz_support.h"

namespace {

// A name ending in ".dbl" for the file in memory, in a folder of this process removed at exit.
class DblPath {
 public:
  explicit DblPath(const std::string& target) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn_fuzz_dbl_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    path_ = (folder_ / "input.dbl").string();
    std::filesystem::create_symlink(target, path_);
  }
  ~DblPath() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorn::fuzz::MemoryFile memory("vorn_fuzz_dbl");
  static const DblPath dbl(memory.path());
  memory.hold(data, size);
  int sizes[4];
  float lengths[4];
  void* values = reinterpret_cast<void*>(static_cast<intptr_t>(VORN_DBL_HEADER));
  if (vorn_dbl_read(dbl.path().c_str(), sizes, lengths, &values) == 0) return 0;
  double count = 1.0;  // up to 65535^4: beyond every integer type
  for (int n : sizes) count *= n;
  if (count < (1 << 22)) {
    void* read = nullptr;
    if (vorn_dbl_read(dbl.path().c_str(), sizes, lengths, &read) != 0) std::free(read);
  }
  try {
    VBFFile file(VPropstring(dbl.path(), VPropstring::utf8), VFile::mode_read);
    for (int i = 0; i < file->get_num_stacks(); ++i) {
      const auto stack = file->get_stack(static_cast<uint64_t>(i));
      if (stack->get_size(0) < (16u << 20)) file->read(static_cast<uint64_t>(i), 0);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
