// file_test_support.h -- temporary folders, file contents and system-call doubles for the file tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/error_internal.h"
#include "platform/file_system.h"

namespace vorn::test {

/// A fresh folder removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn_file_XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// Bytes that compress somewhat, like image data: a slow ramp with noise.
inline std::vector<unsigned char> sample_bytes(size_t n, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i / 64) + (random() % 8));
  return bytes;
}

/// Swaps the file layer's system calls for the lifetime of the object.
class FileCallsOverride {
 public:
  FileCallsOverride() : saved_(platform::file_calls()) {}
  ~FileCallsOverride() { platform::file_calls() = saved_; }
  platform::FileCalls& calls() { return platform::file_calls(); }

 private:
  platform::FileCalls saved_;
};

/// Collects the warnings delivered while it lives, instead of printing them.
class WarningCapture {
 public:
  WarningCapture() : previous_(detail::set_warning_sink(&sink)) { texts().clear(); }
  ~WarningCapture() { detail::set_warning_sink(previous_); }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> collected;
    return collected;
  }

 private:
  static void sink(const char* text, const char*, const char*, int) { texts().emplace_back(text); }
  detail::warning_sink_t previous_;
};

}  // namespace vorn::test
