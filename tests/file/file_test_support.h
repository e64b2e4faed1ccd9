// file_test_support.h -- temporary folders, file contents and system-call doubles for the file tests.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "VFile.h"
#include "core/error_internal.h"
#include "platform/file_system.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // the ASan runtime
#endif

namespace vorn::test {

/// Bytes of heap in use now, large blocks that the allocator maps on their own included; under
/// the address sanitizer its own count.
inline size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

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

/// A stream in memory that records the size of every write; writes overwrite or extend.
class MemoryStream : public VFileAccess {
 public:
  std::vector<unsigned char> bytes;
  std::vector<uint64_t> write_sizes;
  uint64_t position = 0;

  uint64_t tell() const override { return position; }
  uint64_t seek(uint64_t p) override { return position = p == npos ? bytes.size() : p; }
  void read(void* buffer, uint64_t count) override {
    if (position > bytes.size() || count > bytes.size() - position)
      throw VornError("MemoryStream::read", __FILE__, __LINE__)("Failed reading %d bytes from file!",
                                                                int(count))(-3);
    if (count) std::memcpy(buffer, bytes.data() + position, count);
    position += count;
  }
  void write(const void* buffer, uint64_t count) override {
    write_sizes.push_back(count);
    if (bytes.size() < position + count) bytes.resize(position + count);
    if (count) std::memcpy(bytes.data() + position, buffer, count);
    position += count;
  }
  uint64_t remaining() override { return position < bytes.size() ? bytes.size() - position : 0; }
};

/// Little-endian bytes of a value, for hand-laid golden records.
/// Built from the value's bits with shifts, so the expectation does not share the code's byte order.
template <class T>
std::vector<unsigned char> le(T value) {
  static_assert(sizeof(T) <= 8, "scalars only");
  unsigned long long bits = 0;
  if constexpr (std::is_floating_point<T>::value) {
    std::memcpy(&bits, &value, sizeof value);  // an IEEE value's bit pattern
  } else {
    bits = static_cast<unsigned long long>(value);
  }
  std::vector<unsigned char> out(sizeof value);
  for (size_t i = 0; i < sizeof value; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
  return out;
}

/// Appends pieces of bytes.
inline std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> pieces) {
  std::vector<unsigned char> out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

/// Compares byte vectors and names the first offset where they differ.
inline testing::AssertionResult same_bytes(const std::vector<unsigned char>& got,
                                           const std::vector<unsigned char>& want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i])
      return testing::AssertionFailure()
             << "first difference at offset " << i << ": got " << int(got[i]) << ", want " << int(want[i]);
  if (got.size() != want.size())
    return testing::AssertionFailure() << "sizes differ: got " << got.size() << ", want " << want.size();
  return testing::AssertionSuccess();
}

/// The bytes of a text, without terminator.
inline std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }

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
