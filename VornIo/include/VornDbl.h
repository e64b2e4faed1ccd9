// VornDbl.h -- legacy .dbl files: one array of up to four dimensions of float32 or float64 values.
#pragma once

#include "VornCore.h"

extern "C" {

/// Writes a .dbl file: a 128-byte header (the four sizes as big-endian u16 and the four lengths as
/// little-endian float32, both in the order 2, 1, 0, 3; byte 24 = 1 for float32 values, else 0),
/// then the product of the sizes many values, little-endian, as float32 (rounded to nearest) when
/// as_float is not 0, else as float64. An existing file is replaced.
/// Returns 1, or 0 when a size lies outside 0..65535, values is null while there are values, or
/// the file cannot be created or written (a file already created stays on disk).
VORN_API int vorn_dbl_write(const char* path, const int* sizes, const float* lengths, const double* values,
                            int as_float);

/// Mode codes of vorn_dbl_read, passed as the value of *data; any other value (0 included) reads
/// the values into a new buffer as float64.
enum vorn_dbl_mode : int {
  VORN_DBL_HEADER = 160,        ///< header only (173 too)
  VORN_DBL_INTO_FLOAT = 170,    ///< values into the caller's buffer, as float32
  VORN_DBL_INTO_NATIVE = 171,   ///< values into the caller's buffer, in the file's type
  VORN_DBL_INTO_DOUBLE = 172,   ///< values into the caller's buffer, as float64
  VORN_DBL_HEADER_ALT = 173,    ///< header only
  VORN_DBL_ALLOC_FLOAT = 174,   ///< values into a new buffer, as float32
  VORN_DBL_ALLOC_NATIVE = 175,  ///< values into a new buffer, in the file's type
};

/// Reads a .dbl file. *data passes a mode code in and receives the values' address:
/// - header-only modes (160, 173): fills sizes[4] and lengths[4]; *data keeps the code.
/// - caller-buffer modes (170, 171, 172): `sizes` is not a sizes array but the caller's value
///   buffer; the file's values are read into it before they are converted, so it holds the
///   file's data size (count x 4 bytes for float32, count x 8 for float64 values) and count x 8
///   bytes when float32 values are widened (172); the sizes stay inside the call; *data receives
///   the buffer's address.
/// - every other value: fills sizes, and *data receives a buffer from malloc that the caller
///   releases with free().
/// lengths[4] is written in every mode. Returns 1 when the delivered values (or, header only, the
/// file's values) are float64, 2 when float32, 0 when the file cannot be opened, its header is
/// short, it holds fewer value bytes than its header announces, or memory runs out; after a
/// failure *data is unchanged and nothing needs releasing. Never throws.
VORN_API int vorn_dbl_read(const char* path, int* sizes, float* lengths, void** data);
}
