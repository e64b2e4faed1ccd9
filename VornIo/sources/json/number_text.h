// number_text.h -- reading decimal doubles for the JSON and XML readers, in any process locale.
#pragma once

#include <charconv>

#include "platform/c_locale.h"

namespace Json::detail {

/// Reads the longest leading part of [first, last) that forms a decimal double into out, as a
/// stream extraction does: a number beyond the range of double fails, while one too small for it
/// reads as its rounded value (0 or a subnormal), so 1e-400 is 0. Returns the end of the number
/// read, or nullptr when none was (out is then unchanged).
inline const char* read_double(const char* first, const char* last, double& out) {
  const std::from_chars_result result = std::from_chars(first, last, out, std::chars_format::general);
  if (result.ec == std::errc()) return result.ptr;
  if (result.ec != std::errc::result_out_of_range) return nullptr;
  return vorn::platform::c_underflow_value(first, result.ptr, out) ? result.ptr : nullptr;
}

}  // namespace Json::detail
