// file_bench_support.h -- temporary files of one benchmark process, removed when it ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::bench {

/// A path in the temporary folder, unique to this process (benchmarks of other checkouts may run
/// at the same time), removed at exit.
inline std::string temp_path(const char* name) {
  struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles() {
      std::error_code ignored;
      for (const auto& p : paths) std::filesystem::remove(p, ignored);
    }
  };
  static TempFiles files;
  const std::string path =
      (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(::getpid())))
          .string();
  files.paths.push_back(path);
  return path;
}

}  // namespace vorn::bench
