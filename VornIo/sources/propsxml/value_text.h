// value_text.h -- writing and reading single element values as text, independent of the locale.
//
// Reading follows the formatted extraction of the C++ streams in the classic locale exactly
// (which characters are taken, what fails, what overflows), over any character source; a test
// checks it against std::istringstream. Writing follows stream insertion at a given precision.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <istream>
#include <limits>
#include <string>
#include <type_traits>

#include "VornProps.h"
#include "platform/c_locale.h"
#include "props/dispatch.h"

namespace vorn::propsxml {

// ---------------------------------------------------------------------------
// Character sources
// ---------------------------------------------------------------------------

/// Characters of a text in memory. Looking at the end sets `eof`, as a stream sets its
/// end-of-file state.
struct TextSource {
  const char* p;
  const char* end;
  bool eof = false;

  TextSource(const char* begin, const char* stop) : p(begin), end(stop) {}
  explicit TextSource(const std::string& text) : TextSource(text.data(), text.data() + text.size()) {}

  using position = const char*;
  /// The next character as unsigned char, or -1 at the end.
  int peek() {
    if (p == end) {
      eof = true;
      return -1;
    }
    return static_cast<unsigned char>(*p);
  }
  void take() { ++p; }
  position tell() const { return p; }
  void seek(position where) {
    p = where;
    eof = false;
  }
  /// Contiguous characters since `from`, when the source keeps them; null otherwise.
  const char* span_begin(position from) const { return from; }
};

/// Characters of an input stream, through its buffer. Looking at the end sets the stream's
/// end-of-file state.
struct StreamSource {
  std::istream& in;
  std::streambuf* buffer;
  bool eof = false;

  explicit StreamSource(std::istream& stream) : in(stream), buffer(stream.rdbuf()) {}

  using position = std::streampos;
  int peek() {
    const int c = buffer ? buffer->sgetc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
      eof = true;
      in.setstate(std::ios_base::eofbit);
      return -1;
    }
    return static_cast<unsigned char>(c);
  }
  void take() { buffer->sbumpc(); }
  position tell() const {
    return buffer ? buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in) : position(-1);
  }
  void seek(position where) {
    if (buffer) buffer->pubseekpos(where, std::ios_base::in);
    eof = false;
    in.clear(in.rdstate() & ~std::ios_base::eofbit);
  }
  const char* span_begin(position) const { return nullptr; }
};

inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

/// Skips white space as a stream's sentry does; false when the end is reached.
template <class Source>
bool skip_space(Source& in) {
  for (int c = in.peek(); c >= 0; c = in.peek()) {
    if (!is_space(c)) return true;
    in.take();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------

/// Integer extraction into U (long, unsigned short, unsigned int, long long, unsigned long
/// long): optional sign, decimal digits, overflow checked against the sign's limit; unsigned
/// types accept "-" and negate modulo 2^N. Leading white space is skipped.
template <class U, class Source>
bool extract_integer(Source& in, U& out) {
  using unsigned_type = std::make_unsigned_t<U>;
  if (!skip_space(in)) return false;
  int c = in.peek();
  const bool negative = c == '-';
  if (negative || c == '+') {
    in.take();
    c = in.peek();
  }
  const unsigned_type limit =
      (negative && std::is_signed_v<U>)
          ? static_cast<unsigned_type>(-static_cast<unsigned_type>(std::numeric_limits<U>::min()))
          : static_cast<unsigned_type>(std::numeric_limits<U>::max());
  unsigned_type result = 0;
  bool any_digit = false, overflow = false;
  for (; is_digit(c); c = (in.take(), in.peek())) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    any_digit = true;
    if (result > limit / 10 || result * 10 > limit - digit)
      overflow = true;
    else
      result = result * 10 + digit;
  }
  if (!any_digit || overflow) return false;
  out = static_cast<U>(negative ? static_cast<unsigned_type>(0u - result) : result);
  return true;
}

/// A narrow signed integer read as a long and range-checked, as streams read short and int.
template <class T, class Source>
bool extract_narrow_signed(Source& in, T& out) {
  long wide;
  if (!extract_integer(in, wide)) return false;
  if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(wide);
  return true;
}

// ---------------------------------------------------------------------------
// Floating point
// ---------------------------------------------------------------------------

/// Converts the characters a stream would have collected for a float or double. Overflow
/// fails; underflow gives the rounded result, zero included.
template <class F>
bool convert_float(const char* begin, const char* end, F& out) {
  // from_chars takes no "+"; the collected characters hold at most one sign.
  const char* first = begin != end && *begin == '+' ? begin + 1 : begin;
  F value;
  const auto result = std::from_chars(first, end, value);
  if (result.ec == std::errc() && result.ptr == end) {
    out = value;
    return true;
  }
  if (result.ec != std::errc::result_out_of_range || result.ptr != end) return false;
  return vorn::platform::c_underflow_value(begin, end, out);
}

/// Float extraction: optional sign, digits with one point, an exponent after at least one
/// digit; the collected characters must form a whole number, else the extraction fails.
template <class F, class Source>
bool extract_float(Source& in, F& out) {
  if (!skip_space(in)) return false;
  std::string collected;  // only for sources that do not keep their characters
  const auto start = in.tell();
  const char* span = in.span_begin(start);
  size_t length = 0;
  const auto keep = [&](int c) {
    if (!span) collected += static_cast<char>(c);
    ++length;
    in.take();
  };
  int c = in.peek();
  if (c == '+' || c == '-') {
    keep(c);
    c = in.peek();
  }
  bool mantissa = false, point = false, exponent = false;
  while (c >= 0) {
    if (is_digit(c)) {
      mantissa = true;
      keep(c);
    } else if (c == '.' && !point && !exponent) {
      point = true;
      keep(c);
    } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
      exponent = true;
      keep(c);
      c = in.peek();
      if (c == '+' || c == '-') keep(c);
    } else {
      break;
    }
    c = in.peek();
  }
  if (span) return convert_float(span, span + length, out);
  return convert_float(collected.data(), collected.data() + collected.size(), out);
}

/// A float or double, or one of the special texts "Inf", "-Inf" and "NaN" read as they stand
/// (no white space skipped before them).
template <class F, class Source>
bool read_floating(Source& in, F& out) {
  const auto start = in.tell();
  if (extract_float(in, out)) return true;
  in.seek(start);
  char text[3];
  for (char& t : text) {
    const int c = in.peek();
    if (c < 0) {
      in.seek(start);
      return false;
    }
    t = static_cast<char>(c);
    in.take();
  }
  if (text[0] == 'I' && text[1] == 'n' && text[2] == 'f') {
    out = std::numeric_limits<F>::infinity();
    return true;
  }
  if (text[0] == 'N' && text[1] == 'a' && text[2] == 'N') {
    out = std::numeric_limits<F>::quiet_NaN();
    return true;
  }
  if (text[0] == '-' && text[1] == 'I' && text[2] == 'n' && in.peek() == 'f') {
    in.take();
    out = -std::numeric_limits<F>::infinity();
    return true;
  }
  in.seek(start);
  return false;
}

// ---------------------------------------------------------------------------
// One element of each type
// ---------------------------------------------------------------------------

template <class Source>
bool read_value(Source& in, unsigned char& out) {
  int wide;
  if (!extract_narrow_signed(in, wide)) return false;
  out = static_cast<unsigned char>(wide & 0xff);
  return true;
}
template <class Source>
bool read_value(Source& in, char& out) {
  int wide;
  if (!extract_narrow_signed(in, wide)) return false;
  out = static_cast<char>(static_cast<unsigned char>(wide & 0xff));
  return true;
}
template <class Source>
bool read_value(Source& in, short& out) {
  return extract_narrow_signed(in, out);
}
template <class Source>
bool read_value(Source& in, int& out) {
  return extract_narrow_signed(in, out);
}
template <class Source>
bool read_value(Source& in, unsigned short& out) {
  return extract_integer(in, out);
}
template <class Source>
bool read_value(Source& in, unsigned int& out) {
  return extract_integer(in, out);
}
template <class Source>
bool read_value(Source& in, long long& out) {
  return extract_integer(in, out);
}
template <class Source>
bool read_value(Source& in, unsigned long long& out) {
  return extract_integer(in, out);
}
/// Size entries: unsigned 64-bit.
template <class Source>
bool read_value(Source& in, unsigned long& out) {
  return extract_integer(in, out);
}
template <class Source>
bool read_value(Source& in, float& out) {
  return read_floating(in, out);
}
template <class Source>
bool read_value(Source& in, double& out) {
  return read_floating(in, out);
}
/// Logical values in number form: 0 or 1.
template <class Source>
bool read_value(Source& in, bool& out) {
  long number;
  if (!extract_integer(in, number) || (number != 0 && number != 1)) return false;
  out = number == 1;
  return true;
}
/// "(", real part, ",", imaginary part, ")"; the three marks are taken exactly.
template <class Source, class T>
bool read_value(Source& in, std::complex<T>& out) {
  const auto expect = [&in](char mark) {
    if (in.peek() != mark) return false;
    in.take();
    return true;
  };
  T real, imaginary;
  if (!expect('(') || !read_value(in, real) || !expect(',') || !read_value(in, imaginary) || !expect(')'))
    return false;
  out = std::complex<T>(real, imaginary);
  return true;
}
/// Everything from the first non-blank character to the end, as UTF-8; fails when nothing is left.
template <class Source>
bool read_value(Source& in, VPropstring& out) {
  if (!skip_space(in)) return false;
  std::string text;
  for (int c = in.peek(); c >= 0; c = in.peek()) {
    text += static_cast<char>(c);
    in.take();
  }
  out.from(text, VPropstring::utf8);
  return true;
}

/// Reads separated elements up to the end and appends them; false at the first element that
/// does not read or that is not followed by a separator or the end. What was appended stays.
template <class Source, class List>
bool read_list(Source& in, List& list, const std::string& separator) {
  bool may_follow = true;
  while (!in.eof) {
    if (!may_follow) return false;
    typename List::value_type element{};
    if (!read_value(in, element)) return false;
    list.push_back(element);
    may_follow = false;
    for (int c = in.peek(); c >= 0 && separator.find(static_cast<char>(c)) != std::string::npos;
         c = in.peek()) {
      in.take();
      may_follow = true;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

template <class T>
void append_integer(std::string& out, T value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

/// General notation with `precision` significant digits, as "%.*g" of the C locale; the special
/// texts "Inf", "-Inf" and "NaN" for values that are not finite. A float is written as the
/// double it widens to.
inline void append_floating(std::string& out, double value, int precision) {
  if (!std::isfinite(value)) {
    out += value == std::numeric_limits<double>::infinity()    ? "Inf"
           : value == -std::numeric_limits<double>::infinity() ? "-Inf"
                                                               : "NaN";
    return;
  }
  // 20 digits need at most 27 characters; larger precisions only add digits.
  char buffer[1100];
  const int digits = precision < 0 ? 6 : precision == 0 ? 1 : std::min(precision, 1000);
  out.append(buffer,
             std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits).ptr);
}

inline void append_value(std::string& out, unsigned char v, int) { append_integer(out, static_cast<int>(v)); }
inline void append_value(std::string& out, char v, int) { append_integer(out, static_cast<int>(v)); }
inline void append_value(std::string& out, unsigned short v, int) { append_integer(out, v); }
inline void append_value(std::string& out, short v, int) { append_integer(out, v); }
inline void append_value(std::string& out, unsigned int v, int) { append_integer(out, v); }
inline void append_value(std::string& out, int v, int) { append_integer(out, v); }
inline void append_value(std::string& out, unsigned long long v, int) { append_integer(out, v); }
inline void append_value(std::string& out, long long v, int) { append_integer(out, v); }
inline void append_value(std::string& out, unsigned long v, int) { append_integer(out, v); }
inline void append_value(std::string& out, float v, int precision) { append_floating(out, v, precision); }
inline void append_value(std::string& out, double v, int precision) { append_floating(out, v, precision); }
inline void append_value(std::string& out, bool v, int) { out += v ? '1' : '0'; }
template <class T>
void append_value(std::string& out, const std::complex<T>& v, int precision) {
  out += '(';
  append_value(out, v.real(), precision);
  out += ',';
  append_value(out, v.imag(), precision);
  out += ')';
}
inline void append_value(std::string& out, const VPropstring& v, int) { out += v.to(VPropstring::utf8); }

/// The elements in order, the first character of separator between them.
template <class List>
void append_list(std::string& out, const List& list, const std::string& separator, int precision) {
  const char mark = separator.empty() ? ' ' : separator[0];
  bool first = true;
  for (const auto& element : list) {
    if (!first) out += mark;
    first = false;
    append_value(out, element, precision);
  }
}

// ---------------------------------------------------------------------------
// Element types by code
// ---------------------------------------------------------------------------

using vorn::props::type_tag;

/// Element types with a text form among the held types: not RGB, cell, struct or char.
template <class T>
constexpr bool is_number_type = !std::is_same_v<T, _s_vorn_RGB> && !std::is_same_v<T, VProp> &&
                                !std::is_same_v<T, VPropstruct> && !std::is_same_v<T, VPropstring>;

/// Calls f(type_tag<T>{}) for the element type T of a code among the ten numeric types,
/// logical and the ten complex numeric types; false for any other code.
template <class F>
bool with_number_type(int code, F&& f) {
  bool called = false;
  vorn::props::dispatch_base_code(code, [&](auto tag) {
    if constexpr (is_number_type<typename decltype(tag)::type>) {
      f(tag);
      called = true;
    }
  });
  return called;
}

}  // namespace vorn::propsxml
