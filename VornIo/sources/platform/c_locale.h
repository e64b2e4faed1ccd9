// c_locale.h -- number text in the "C" locale, whatever locale the process has set.
#pragma once

#include <cmath>
#include <string>
#include <type_traits>

namespace vorn::platform {

/// strtod of the "C" locale: the decimal point is always ".". Sets *end like strtod; gives
/// +-HUGE_VAL on overflow and the rounded (possibly zero) result on underflow.
double c_strtod(const char* text, char** end);
/// strtof of the "C" locale, likewise.
float c_strtof(const char* text, char** end);

/// For the decimal number [first, last) that std::from_chars refused as out of range (it refuses
/// underflow and overflow alike): when it is too small for F, stores its rounded value (zero or a
/// subnormal) in out and returns true; when it is too large, returns false and leaves out alone.
template <class F>
bool c_underflow_value(const char* first, const char* last, F& out) {
  static_assert(std::is_same_v<F, float> || std::is_same_v<F, double>);
  const std::string text(first, last);
  F rounded;
  if constexpr (std::is_same_v<F, float>)
    rounded = c_strtof(text.c_str(), nullptr);
  else
    rounded = c_strtod(text.c_str(), nullptr);
  if (std::isinf(rounded)) return false;
  out = rounded;
  return true;
}

}  // namespace vorn::platform
