// dbl_file.cpp -- vorn_dbl_read and vorn_dbl_write: the legacy .dbl format.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VornDbl.h"
#include "file/byte_order.h"
#include "file/dbl_format.h"
#include "platform/file_system.h"

namespace {

using vorn::detail::kDblFloatType;
using vorn::detail::kDblHeaderSize;
using vorn::detail::kDblLengthsOffset;
using vorn::detail::kDblSizeOrder;
using vorn::detail::kDblTypeOffset;

// Caps the staging buffer for float32 output at 1 MiB, which is 262144 values per write; for
// example, 300000 values go out as 262144 and then 37856.
constexpr size_t kWriteChunk = 1 << 20;  // 1 MiB

// Closes a descriptor when it goes, unless it was closed before.
struct Descriptor {
  // Set to -1 once close() has run, so the destructor does not close the descriptor a second time.
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) vorn::platform::close_file(fd);
  }
  // False when the system reports an error: what was written may not be in the file.
  bool close() {
    // The descriptor counts as closed even when the system reports an error, so a failed close is
    // never retried.
    const int result = vorn::platform::close_file(fd);
    fd = -1;
    return result == 0;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

bool _s_header_only(uint64_t mode) { return mode == VORN_DBL_HEADER || mode == VORN_DBL_HEADER_ALT; }
// In these modes the values go into the memory at `sizes`, and the dimensions are not reported.
bool _s_caller_buffer(uint64_t mode) { return mode >= VORN_DBL_INTO_FLOAT && mode <= VORN_DBL_INTO_DOUBLE; }
// Whether the values are delivered as float32, given the file's type.
bool _s_delivers_float(uint64_t mode, bool file_float) {
  // The native modes follow the file's own type, and every other mode delivers float64.
  if (mode == VORN_DBL_INTO_FLOAT || mode == VORN_DBL_ALLOC_FLOAT) return true;
  if (mode == VORN_DBL_INTO_NATIVE || mode == VORN_DBL_ALLOC_NATIVE) return file_float;
  return false;
}

// Float64 values go out as they lie in memory, which the little-endian host makes correct. Float32
// values are narrowed chunk by chunk into one reused buffer.
bool _s_write_values(int fd, const double* values, uint64_t count, bool as_float) {
  if (!as_float) return vorn::platform::write_fully(fd, values, count * sizeof(double));
  // A short output gets a buffer sized to its own bytes rather than a full chunk.
  std::vector<unsigned char> chunk(std::min<uint64_t>(kWriteChunk, count * sizeof(float)));
  const uint64_t per_chunk = kWriteChunk / sizeof(float);
  for (uint64_t at = 0; at < count; at += per_chunk) {
    const uint64_t n = std::min(per_chunk, count - at);
    for (uint64_t i = 0; i < n; ++i)
      vorn::detail::store_le(chunk.data() + 4 * i, static_cast<float>(values[at + i]));
    if (!vorn::platform::write_fully(fd, chunk.data(), n * sizeof(float))) return false;
  }
  return true;
}

}  // namespace

// Returns 1 on success and 0 on any failure. A size of 0 makes the value count 0, and `values` may
// then be null.
extern "C" int vorn_dbl_write(const char* path, const int* sizes, const float* lengths, const double* values,
                              int as_float) {
  if (!path || !sizes || !lengths) return 0;
  uint64_t count = 1;
  for (int d = 0; d < 4; ++d) {
    // The header keeps each size in 16 bits; a bigger one would describe other data.
    if (sizes[d] < 0 || sizes[d] > 0xFFFF) return 0;
    // With each size at most 65535, the product of four stays below 2^64.
    count *= static_cast<uint64_t>(sizes[d]);
  }
  if (count > 0 && !values) return 0;

  unsigned char header[kDblHeaderSize] = {};
  for (int slot = 0; slot < 4; ++slot) {
    // Slot 0 holds dimension 2. Each size is stored high byte first, so 300 becomes 1 and then 44.
    const int d = kDblSizeOrder[slot];
    header[2 * slot] = static_cast<unsigned char>(sizes[d] >> 8);
    header[2 * slot + 1] = static_cast<unsigned char>(sizes[d]);
    vorn::detail::store_le(header + kDblLengthsOffset + 4 * slot, lengths[d]);
  }
  // The reserved bytes stay 0 from the initializer.
  header[kDblTypeOffset] = as_float ? kDblFloatType : 0;

  Descriptor file(vorn::platform::open_locked(path, vorn::platform::FileOpen::create_always));
  if (file.fd < 0) return 0;
  // Early returns leave the closing to the Descriptor destructor, whose result is not checked.
  if (!vorn::platform::write_fully(file.fd, header, sizeof header)) return 0;
  if (!_s_write_values(file.fd, values, count, as_float != 0)) return 0;
  // A failed close fails the whole write, because the data may not be in the file.
  return file.close() ? 1 : 0;
}

// On entry `*data` carries the mode as an integer. On success it receives the buffer, and the
// return is 2 for float32 or 1 for float64.
extern "C" int vorn_dbl_read(const char* path, int* sizes, float* lengths, void** data) {
  if (!path || !lengths || !data) return 0;
  const auto mode = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*data));
  const bool caller_buffer = _s_caller_buffer(mode);
  if (!sizes) return 0;

  Descriptor file(vorn::platform::open_locked(path, vorn::platform::FileOpen::read_existing));
  if (file.fd < 0) return 0;
  unsigned char header[kDblHeaderSize];
  if (!vorn::platform::read_fully(file.fd, header, sizeof header)) return 0;

  const bool file_float = header[kDblTypeOffset] == kDblFloatType;
  int decoded[4];
  for (int slot = 0; slot < 4; ++slot) {
    const int d = kDblSizeOrder[slot];
    // Decodes the big-endian size, so bytes 1 and 44 give 300.
    decoded[d] = header[2 * slot] * 256 + header[2 * slot + 1];
    lengths[d] = vorn::detail::load_le<float>(header + kDblLengthsOffset + 4 * slot);
  }
  if (!caller_buffer) std::copy(decoded, decoded + 4, sizes);
  // Reports the file's type without reading any values.
  if (_s_header_only(mode)) return file_float ? 2 : 1;

  uint64_t count = 1;
  for (int size : decoded) count *= static_cast<uint64_t>(size);  // at most 65535^4: fits
  const uint64_t value_size = file_float ? 4 : 8;
  // Four sizes of 65535 give about 1.8e19 values, which is above UINT64_MAX / 8, so such a header
  // is refused.
  if (count > UINT64_MAX / 8) return 0;
  const uint64_t data_size = count * value_size;
  // Refuse what the file cannot hold before allocating for it.
  const uint64_t file_size = vorn::platform::file_size(file.fd);
  // An all-ones size is taken as failure. The subtraction happens only after the size is known to
  // cover the header.
  if (file_size == ~uint64_t(0) || file_size < kDblHeaderSize || file_size - kDblHeaderSize < data_size)
    return 0;

  const bool delivers_float = _s_delivers_float(mode, file_float);
  const bool widen = file_float && !delivers_float;
  unsigned char* buffer;
  if (caller_buffer) {
    buffer = reinterpret_cast<unsigned char*>(sizes);
  } else {
    // Widening needs 8 bytes per value because the conversion runs in place. At least 1 byte is
    // allocated, so an empty stack still gets a buffer.
    buffer = static_cast<unsigned char*>(std::malloc(std::max<uint64_t>(widen ? count * 8 : data_size, 1)));
    if (!buffer) return 0;
  }
  if (!vorn::platform::read_fully(file.fd, buffer, data_size)) {
    if (!caller_buffer) std::free(buffer);
    return 0;
  }

  if (widen) {
    // In place from the last value down, so no float32 is overwritten before it is read.
    for (uint64_t i = count; i-- > 0;)
      vorn::detail::store_le(buffer + 8 * i,
                             static_cast<double>(vorn::detail::load_le<float>(buffer + 4 * i)));
  } else if (!file_float && delivers_float) {
    // Narrowing runs forward, because each 4-byte write lands on bytes already read; for example,
    // value 1 goes to bytes 4 to 7 after value 0 was read from bytes 0 to 7.
    for (uint64_t i = 0; i < count; ++i)
      vorn::detail::store_le(buffer + 4 * i,
                             static_cast<float>(vorn::detail::load_le<double>(buffer + 8 * i)));
    // If the shrink fails, the larger buffer is kept, and it still holds the values.
    if (!caller_buffer && count > 0)
      if (void* smaller = std::realloc(buffer, count * 4)) buffer = static_cast<unsigned char*>(smaller);
  }
  *data = buffer;
  // The return value reports the type delivered, not the type in the file.
  return delivers_float ? 2 : 1;
}
