// dbl_format.h -- the byte layout of legacy .dbl files.
#pragma once

#include <cstddef>

namespace vorn::detail {

// A .dbl file: a 128-byte header, then the values, dimension 0 fastest. The header holds four
// big-endian u16 sizes at 0, 2, 4, 6 and four little-endian float32 lengths at 8, 12, 16, 20, both
// in the dimension order below; byte 24 is 1 for float32 values (anything else: float64); bytes
// 25 to 127 are reserved (written as 0).
constexpr size_t kDblHeaderSize = 128;
constexpr size_t kDblLengthsOffset = 8;
constexpr size_t kDblTypeOffset = 24;
constexpr unsigned char kDblFloatType = 1;
constexpr int kDblSizeOrder[4] = {2, 1, 0, 3};

}  // namespace vorn::detail
