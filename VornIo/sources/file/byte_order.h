// byte_order.h -- little-endian loads and stores for the stack file records.
#pragma once

#include <cstring>
#include <type_traits>

// The file formats are little-endian and the records are moved as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stack file code assumes a little-endian host");

namespace vorn::detail {

/// Stores an integer or floating-point value as little-endian bytes.
template <class T>
void store_le(unsigned char* out, T value) {
  static_assert(std::is_arithmetic<T>::value, "plain numbers only");
  std::memcpy(out, &value, sizeof value);
}

/// Loads a little-endian value from bytes of any alignment.
template <class T>
T load_le(const unsigned char* in) {
  static_assert(std::is_arithmetic<T>::value, "plain numbers only");
  T value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

}  // namespace vorn::detail
