// chars.h -- the ASCII character classes of the JSON and XML readers and writers (C locale).
#pragma once

namespace Json::detail {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
/// The characters that may continue a number text.
inline bool is_number_char(char c) {
  return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}
/// The characters that may continue an XML name (which begins with a letter).
inline bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == ':'; }

}  // namespace Json::detail
