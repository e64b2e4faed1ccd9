// element_golden.h -- golden values of the element conversion rules and the harness that runs them
// through every converter: buffer conversion, stack element conversion and property casts.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VornCore.h"
#include "core/element_dispatch.h"
#include "core/element_rules.h"

namespace vorn::test {

/// One part of a value, spelled exactly: floating point, signed or unsigned.
struct Part {
  char kind;  // 'f', 'i' or 'u'
  double f;
  long long i;
  unsigned long long u;
};
inline Part F(double v) { return {'f', v, 0, 0}; }
inline Part I(long long v) { return {'i', 0, v, 0}; }
inline Part U(unsigned long long v) { return {'u', 0, 0, v}; }

/// A real value, or a complex one with both parts.
struct Value {
  Part re;
  Part im;
  bool complex;
};
inline Value R(Part p) { return {p, I(0), false}; }
inline Value C(Part re, Part im) { return {re, im, true}; }

struct GoldenCase {
  int src_dt;
  Value src;
  int dst_dt;
  Value expected;
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double p24 = 16777216.0, p31 = 2147483648.0, p32 = 4294967296.0, p53 = 9007199254740992.0;
inline constexpr double p63 = 9223372036854775808.0, p64 = 18446744073709551616.0;
inline constexpr unsigned long long u63 = 1ull << 63, u64max = ~0ull;
inline constexpr long long i64min = std::numeric_limits<long long>::min();

enum : int {
  u8 = VORN_DT_UINT8,
  i8 = VORN_DT_INT8,
  u16 = VORN_DT_UINT16,
  i16 = VORN_DT_INT16,
  u32 = VORN_DT_UINT32,
  i32 = VORN_DT_INT32,
  u64 = VORN_DT_UINT64,
  i64 = VORN_DT_INT64,
  sgl = VORN_DT_SINGLE,
  dbl = VORN_DT_DOUBLE,
  lgc = VORN_DT_LOGICAL,
  cx = VORN_DT_COMPLEX,
};

/// The golden values: destination from source, input, result. Every converter that handles the
/// pair must give exactly these values.
inline const std::vector<GoldenCase>& golden_cases() {
  static const std::vector<GoldenCase> cases = {
      // Integer to integer: wrap, sign or zero extension.
      {u8, R(I(200)), i8, R(I(-56))},
      {i8, R(I(-1)), u16, R(I(65535))},
      {i8, R(I(-128)), u16, R(I(65408))},
      {i32, R(I(40000)), i16, R(I(-25536))},
      {i32, R(I(0x12345678)), i16, R(I(0x5678))},
      {u8, R(I(255)), i16, R(I(255))},
      {i32, R(I(-1)), u64, R(U(u64max))},
      {i32, R(I(-2)), u64, R(U(u64max - 1))},
      {u8, R(I(255)), i8, R(I(-1))},
      {i64, R(I(384)), i8, R(I(-128))},
      {i64, R(I(-129)), i8, R(I(127))},
      {i32, R(I(300)), i8, R(I(44))},
      {i64, R(I(4294967301)), u32, R(I(5))},
      {i64, R(I(-1)), u32, R(I(4294967295))},
      {u16, R(I(65535)), i16, R(I(-1))},
      {u64, R(U(u64max)), i64, R(I(-1))},
      // Integer to floating point: one rounding, ties to even.
      {i32, R(I(16777217)), sgl, R(F(p24))},
      {i32, R(I(16777219)), sgl, R(F(p24 + 4))},
      {i32, R(I(2147483647)), sgl, R(F(p31))},
      {u32, R(I(4294967295)), sgl, R(F(p32))},
      {i64, R(I(9007199254740993)), dbl, R(F(p53))},
      // uint64 to floating point: two roundings from 2^63 up.
      {u64, R(U(u64max)), sgl, R(F(p64))},
      {u64, R(U(u64max)), dbl, R(F(p64))},
      {u64, R(U(u63 + (1ull << 39) + 1)), sgl, R(F(p63))},
      {u64, R(U(u63 + (1ull << 40) + (1ull << 39) - 1)), sgl, R(F(p63 + 0x1p41))},
      {u64, R(U(u63 + 3 * (1ull << 39))), sgl, R(F(p63 + 0x1p41))},
      {u64, R(U(u63 + 1025)), dbl, R(F(p63))},
      {u64, R(U(u63 + 1024 + 1)), dbl, R(F(p63))},
      {u64, R(U(u63 + 2048 + 1024 - 1)), dbl, R(F(p63 + 4096))},
      {u64, R(U(12345)), dbl, R(F(12345))},
      // Between single and double.
      {dbl, R(F(1 + 0x1p-24)), sgl, R(F(1))},
      {dbl, R(F(1 + 3 * 0x1p-24)), sgl, R(F(1 + 0x1p-22))},
      {dbl, R(F(1e40)), sgl, R(F(kInf))},
      {dbl, R(F(1e300)), sgl, R(F(kInf))},
      {dbl, R(F(-1e300)), sgl, R(F(-kInf))},
      {dbl, R(F(1e-46)), sgl, R(F(0.0))},
      {dbl, R(F(-0.0)), sgl, R(F(-0.0))},
      {dbl, R(F(kNaN)), sgl, R(F(kNaN))},
      {sgl, R(F(-0.0)), dbl, R(F(-0.0))},
      {sgl, R(F(-kInf)), dbl, R(F(-kInf))},
      // Floating point to int8, int16, int32: the low bits of a 32-bit truncation.
      {sgl, R(F(-1.5)), i8, R(I(-1))},
      {sgl, R(F(200.7)), i8, R(I(-56))},
      {sgl, R(F(300.7)), i8, R(I(44))},
      {sgl, R(F(-129.0)), i8, R(I(127))},
      {sgl, R(F(p31)), i8, R(I(0))},
      {sgl, R(F(kNaN)), i8, R(I(0))},
      {sgl, R(F(kInf)), i8, R(I(0))},
      {dbl, R(F(4294967295.9)), i8, R(I(0))},
      {dbl, R(F(3.0e9)), i8, R(I(0))},
      {sgl, R(F(40000.0)), i16, R(I(-25536))},
      {sgl, R(F(-40000.0)), i16, R(I(25536))},
      {sgl, R(F(2147483904.0)), i16, R(I(0))},
      {sgl, R(F(p31)), i32, R(I(INT_MIN))},
      {sgl, R(F(-3e9)), i32, R(I(INT_MIN))},
      {sgl, R(F(kNaN)), i32, R(I(INT_MIN))},
      {sgl, R(F(-kInf)), i32, R(I(INT_MIN))},
      {sgl, R(F(p31 - 128)), i32, R(I(2147483520))},
      {sgl, R(F(-0.9)), i32, R(I(0))},
      {dbl, R(F(-2.9)), i32, R(I(-2))},
      {dbl, R(F(2147483647.9)), i32, R(I(2147483647))},
      {dbl, R(F(-2147483648.9)), i32, R(I(INT_MIN))},
      {dbl, R(F(-2147483649.0)), i32, R(I(INT_MIN))},
      {dbl, R(F(3.0e9)), i32, R(I(INT_MIN))},
      // Floating point to uint8, uint16, uint32, int64: the low bits of a 64-bit truncation.
      {sgl, R(F(-1.0)), u8, R(I(255))},
      {sgl, R(F(-1.5)), u8, R(I(255))},
      {sgl, R(F(-0.5)), u8, R(I(0))},
      {sgl, R(F(255.9)), u8, R(I(255))},
      {sgl, R(F(256.0)), u8, R(I(0))},
      {sgl, R(F(300.0)), u8, R(I(44))},
      {sgl, R(F(300.7)), u8, R(I(44))},
      {sgl, R(F(kNaN)), u8, R(I(0))},
      {sgl, R(F(kInf)), u8, R(I(0))},
      {sgl, R(F(-p31 - 256)), u8, R(I(0))},
      {dbl, R(F(4294967295.9)), u8, R(I(255))},
      {dbl, R(F(-p63 - 4096)), u8, R(I(0))},
      {sgl, R(F(-1.0)), u16, R(I(65535))},
      {sgl, R(F(70000.0)), u16, R(I(4464))},
      {dbl, R(F(70000.0)), u16, R(I(4464))},
      {sgl, R(F(2147483904.0)), u16, R(I(256))},
      {sgl, R(F(-2147483904.0)), u16, R(I(65280))},
      {dbl, R(F(3000000001.0)), u16, R(I(24065))},
      {dbl, R(F(-70000.5)), u16, R(I(61072))},
      {dbl, R(F(1.0e30)), u16, R(I(0))},
      {sgl, R(F(-1.0)), u32, R(I(4294967295))},
      {dbl, R(F(-1.5)), u32, R(I(4294967295))},
      {sgl, R(F(p32)), u32, R(I(0))},
      {dbl, R(F(p32)), u32, R(I(0))},
      {sgl, R(F(5e9)), u32, R(I(705032704))},
      {sgl, R(F(-5e9)), u32, R(I(3589934592))},
      {sgl, R(F(1e20)), u32, R(I(0))},
      {sgl, R(F(p63)), i64, R(I(i64min))},
      {sgl, R(F(1.5e19)), i64, R(I(i64min))},
      {sgl, R(F(kNaN)), i64, R(I(i64min))},
      {sgl, R(F(kInf)), i64, R(I(i64min))},
      {sgl, R(F(-kInf)), i64, R(I(i64min))},
      {dbl, R(F(kNaN)), i64, R(I(i64min))},
      {dbl, R(F(-p63)), i64, R(I(i64min))},
      {dbl, R(F(p63 - 1024)), i64, R(I(9223372036854774784))},
      // Floating point to uint64.
      {sgl, R(F(-1.0)), u64, R(U(u64max))},
      {dbl, R(F(-1.0)), u64, R(U(u64max))},
      {sgl, R(F(-0.5)), u64, R(U(0))},
      {sgl, R(F(p63)), u64, R(U(u63))},
      {sgl, R(F(p63 + 0x1p40)), u64, R(U(u63 + (1ull << 40)))},
      {sgl, R(F(p64)), u64, R(U(u63))},
      {sgl, R(F(1e20)), u64, R(U(u63))},
      {dbl, R(F(1e20)), u64, R(U(u63))},
      {sgl, R(F(kInf)), u64, R(U(u63))},
      {sgl, R(F(kNaN)), u64, R(U(u63))},
      {dbl, R(F(kNaN)), u64, R(U(u63))},
      {sgl, R(F(-1e20)), u64, R(U(u63))},
      {sgl, R(F(-kInf)), u64, R(U(u63))},
      {dbl, R(F(p64 - 2048)), u64, R(U(u64max - 2047))},
      {dbl, R(F(1e19)), u64, R(U(10000000000000000000ull))},
      {dbl, R(F(1.5e19)), u64, R(U(15000000000000000000ull))},
      {dbl, R(F(p64)), u64, R(U(u63))},
      // Logical.
      {sgl, R(F(0.0)), lgc, R(I(0))},
      {sgl, R(F(-0.0)), lgc, R(I(0))},
      {sgl, R(F(kNaN)), lgc, R(I(1))},
      {sgl, R(F(kInf)), lgc, R(I(1))},
      {sgl, R(F(0x1p-149)), lgc, R(I(1))},
      {i64, R(I(-1)), lgc, R(I(1))},
      {u8, R(I(255)), lgc, R(I(1))},
      {lgc, R(I(1)), sgl, R(F(1.0))},
      {lgc, R(I(0)), dbl, R(F(0.0))},
      {lgc, R(I(1)), i32, R(I(1))},
      // Complex: part by part, a zero imaginary part from a real source.
      {cx | dbl, C(F(1.5), F(-2.5)), cx | i16, C(I(1), I(-2))},
      {i16, R(I(7)), cx | sgl, C(F(7.0), F(0.0))},
      {sgl, R(F(-0.0)), cx | dbl, C(F(-0.0), F(0.0))},
      {cx | sgl, C(F(200.7), F(-1.5)), cx | i8, C(I(-56), I(-1))},
      {cx | sgl, C(F(kNaN), F(2.5)), cx | i8, C(I(0), I(2))},
      {cx | sgl, C(F(-1.0), F(p64)), cx | u64, C(U(u64max), U(u63))},
      {sgl, R(F(1e20)), cx | u64, C(U(u63), U(0))},
      {cx | dbl, C(F(-0.0), F(kNaN)), cx | lgc, C(I(0), I(1))},
      {i32, R(I(-5)), cx | lgc, C(I(1), I(0))},
      {lgc, R(I(1)), cx | lgc, C(I(1), I(0))},
      {dbl, R(F(kNaN)), cx | sgl, C(F(kNaN), F(0.0))},
      {dbl, R(F(-0.0)), cx | sgl, C(F(-0.0), F(0.0))},
      {lgc, R(I(1)), cx | sgl, C(F(1.0), F(0.0))},
      {cx | i8, C(I(-1), I(-128)), cx | u16, C(I(65535), I(65408))},
      {u64, R(U(u63 + 1025)), cx | dbl, C(F(p63), F(0.0))},
      {sgl, R(F(-1.0)), cx | u8, C(I(255), I(0))},
      {cx | dbl, C(F(-2.9), F(40000.0)), cx | i16, C(I(-2), I(-25536))},
      // A real destination from a complex source takes the real part (stack elements only).
      {cx | dbl, C(F(2.9), F(7.0)), i16, R(I(2))},
      {cx | i32, C(I(5), I(-7)), i32, R(I(5))},
  };
  return cases;
}

using Element = std::array<unsigned char, 16>;

inline int part_code(int code) { return code & ~VORN_DT_COMPLEX; }
inline bool is_complex_code(int code) { return (code & VORN_DT_COMPLEX) != 0; }

/// The bytes of value v as an element of `code`; a value that the kind cannot hold fails the test.
inline Element encode(int code, const Value& v) {
  Element out{};
  EXPECT_EQ(is_complex_code(code), v.complex) << "value and code disagree for code " << code;
  auto encode_part = [&](const Part& p, unsigned char* at) {
    vorn::detail::visit_numeric_code<true>(part_code(code), [&](auto tag) {
      using T = typename decltype(tag)::type;
      T value{};
      if constexpr (std::is_floating_point_v<T>) {
        EXPECT_EQ(p.kind, 'f');
        value = static_cast<T>(p.f);
      } else if constexpr (std::is_integral_v<T>) {
        const bool fits =
            p.kind == 'i'
                ? p.i >= static_cast<long long>(std::numeric_limits<T>::min()) &&
                      (p.i < 0 || static_cast<unsigned long long>(p.i) <=
                                      static_cast<unsigned long long>(std::numeric_limits<T>::max()))
                : p.kind == 'u' && p.u <= static_cast<unsigned long long>(std::numeric_limits<T>::max());
        EXPECT_TRUE(fits) << "golden value does not fit code " << code;
        value = p.kind == 'i' ? static_cast<T>(p.i) : static_cast<T>(p.u);
      }
      std::memcpy(at, &value, sizeof value);
    });
  };
  const size_t part_size = vorn_dt_get_size(part_code(code)) ? vorn_dt_get_size(part_code(code)) : 1;
  encode_part(v.re, out.data());
  if (v.complex) encode_part(v.im, out.data() + part_size);
  return out;
}

/// Element size of a numeric code, logical and cplx_logical included.
inline size_t element_size(int code) {
  size_t size = 0;
  vorn::detail::visit_numeric_code<true>(code,
                                         [&](auto tag) { size = sizeof(typename decltype(tag)::type); });
  return size;
}

/// Equal bytes, except that any NaN matches any NaN in a floating-point part.
inline bool same_value(int code, const unsigned char* a, const unsigned char* b) {
  bool same = true;
  const int parts = is_complex_code(code) ? 2 : 1;
  vorn::detail::visit_numeric_code<true>(part_code(code), [&](auto tag) {
    using T = typename decltype(tag)::type;
    for (int k = 0; k < parts; ++k) {
      T x, y;
      std::memcpy(&x, a + k * sizeof(T), sizeof(T));
      std::memcpy(&y, b + k * sizeof(T), sizeof(T));
      if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(x) && std::isnan(y)) continue;
      same = same && std::memcmp(&x, &y, sizeof(T)) == 0;
    }
  });
  return same;
}

inline std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = n; i-- > 0;) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

/// A converter under test: converts n elements from src (code src_dt) into dst (code dst_dt);
/// returns false, touching nothing, for a pair it does not handle.
using Converter =
    std::function<bool(int src_dt, int dst_dt, const unsigned char* src, unsigned char* dst, size_t n)>;

/// Applies `convert`, a function from S to D, to n elements of S in src, into dst.
template <class D, class S, class Convert>
void convert_each(const unsigned char* src, unsigned char* dst, size_t n, Convert convert) {
  for (size_t i = 0; i < n; ++i) {
    S value;
    std::memcpy(&value, src + i * sizeof(S), sizeof(S));
    const D converted = convert(value);
    std::memcpy(dst + i * sizeof(D), &converted, sizeof(D));
  }
}

/// Runs every golden case that `convert` handles through it, n elements at a time into a buffer
/// with guard bytes behind them; returns how many cases it handled.
inline int check_golden(const Converter& convert) {
  constexpr size_t n = 19, guard = 16;  // one block of 16 for the vector paths, and a tail
  constexpr unsigned char fill = 0xA5;
  int handled = 0;
  for (const GoldenCase& c : golden_cases()) {
    const size_t s_size = element_size(c.src_dt), d_size = element_size(c.dst_dt);
    const Element src = encode(c.src_dt, c.src), expected = encode(c.dst_dt, c.expected);
    std::vector<unsigned char> in(n * s_size), out(n * d_size + guard, fill);
    for (size_t i = 0; i < n; ++i) std::memcpy(in.data() + i * s_size, src.data(), s_size);
    if (!convert(c.src_dt, c.dst_dt, in.data(), out.data(), n)) continue;
    ++handled;
    const std::string what = std::string(vorn_dt_get_name(c.src_dt)) + " 0x" + hex(src.data(), s_size) +
                             " to " + vorn_dt_get_name(c.dst_dt);
    for (size_t i = 0; i < n; ++i)
      EXPECT_TRUE(same_value(c.dst_dt, out.data() + i * d_size, expected.data()))
          << what << ": got 0x" << hex(out.data() + i * d_size, d_size) << ", expected 0x"
          << hex(expected.data(), d_size) << " (element " << i << ")";
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + n * d_size, out.end()),
              std::vector<unsigned char>(guard, fill))
        << what << ": wrote past n elements";
  }
  return handled;
}

/// Special values of a real kind: zeros, ones, halves, the ends of every integer range and just
/// beyond, powers of two around 2^24, 2^31, 2^53, 2^63 and 2^64, infinities, NaN, subnormals.
inline std::vector<Element> grid_values(int code) {
  static const double doubles[] = {
      0.0,     -0.0,      0.5,      -0.5,       1.0,     -1.0,       1.5,      -1.5,        2.9,
      -2.9,    127.5,     128.0,    -128.5,     -129.0,  255.9,      256.0,    300.7,       -300.7,
      32767.5, 32768.0,   -32769.0, 65535.9,    65536.0, 70000.0,    -70000.5, p24 + 1,     p24 + 3,
      p31 - 1, p31 - 0.5, p31,      p31 + 256,  -p31,    -p31 - 0.5, -p31 - 1, p32 - 1,     p32,
      5e9,     -5e9,      p53 + 1,  p63 - 1024, p63,     p63 + 2048, -p63,     -p63 - 2048, p64 - 2048,
      p64,     1e20,      -1e20,    1e30,       1e40,    1e300,      -1e300,   0x1p-149,    0x1p-1074,
      kInf,    -kInf,     kNaN};
  static const unsigned long long integers[] = {0,
                                                1,
                                                2,
                                                44,
                                                127,
                                                128,
                                                200,
                                                255,
                                                256,
                                                300,
                                                32767,
                                                32768,
                                                40000,
                                                65535,
                                                65536,
                                                16777217,
                                                16777219,
                                                2147483647,
                                                2147483648ull,
                                                4294967295ull,
                                                4294967301ull,
                                                9007199254740993ull,
                                                u63 - 1,
                                                u63,
                                                u63 + 1025,
                                                u63 + (1ull << 39) + 1,
                                                u63 + 3 * (1ull << 39),
                                                u64max - 2047,
                                                u64max - 1,
                                                u64max};
  std::vector<Element> values;
  vorn::detail::visit_numeric_code<true>(code, [&](auto tag) {
    using T = typename decltype(tag)::type;
    auto add = [&](T v) {
      Element e{};
      std::memcpy(e.data(), &v, sizeof v);
      values.push_back(e);
    };
    if constexpr (std::is_same_v<T, vorn_logical>) {
      add(false);
      add(true);
    } else if constexpr (std::is_floating_point_v<T>) {
      for (double d : doubles) add(static_cast<T>(d));
    } else if constexpr (std::is_integral_v<T>) {
      // Every integer wrapped into T, and its negation: the ends of each range from both sides.
      for (unsigned long long u : integers) {
        add(static_cast<T>(u));
        add(static_cast<T>(0 - u));
      }
    }
  });
  return values;
}

/// Grid elements of any numeric code: for a complex code, pairs of grid values of its base kind.
inline std::vector<Element> grid_elements(int code) {
  const std::vector<Element> parts = grid_values(part_code(code));
  if (!is_complex_code(code)) return parts;
  const size_t part_size = element_size(part_code(code));
  std::vector<Element> values;
  for (size_t k = 0; k < parts.size(); ++k) {
    Element e{};
    std::memcpy(e.data(), parts[k].data(), part_size);
    std::memcpy(e.data() + part_size, parts[(k * 7 + 3) % parts.size()].data(), part_size);
    values.push_back(e);
  }
  return values;
}

/// Expects `a` and `b` to give the same bytes for every grid element of every pair of `codes`
/// that both handle; returns how many pairs both handled.
inline int check_agreement(const Converter& a, const Converter& b, const std::vector<int>& codes) {
  int pairs = 0;
  for (int src_dt : codes)
    for (int dst_dt : codes) {
      const std::vector<Element> grid = grid_elements(src_dt);
      const size_t s_size = element_size(src_dt), d_size = element_size(dst_dt);
      std::vector<unsigned char> in(grid.size() * s_size), out_a(grid.size() * d_size), out_b(out_a.size());
      for (size_t i = 0; i < grid.size(); ++i) std::memcpy(in.data() + i * s_size, grid[i].data(), s_size);
      if (!a(src_dt, dst_dt, in.data(), out_a.data(), grid.size())) continue;
      if (!b(src_dt, dst_dt, in.data(), out_b.data(), grid.size())) continue;
      ++pairs;
      for (size_t i = 0; i < grid.size(); ++i)
        EXPECT_EQ(hex(out_a.data() + i * d_size, d_size), hex(out_b.data() + i * d_size, d_size))
            << vorn_dt_get_name(src_dt) << " 0x" << hex(grid[i].data(), s_size) << " to "
            << vorn_dt_get_name(dst_dt);
    }
  return pairs;
}

/// The ten real numeric codes, and the same with their complex codes.
inline std::vector<int> real_codes() { return {u8, i8, u16, i16, u32, i32, u64, i64, sgl, dbl}; }
inline std::vector<int> numeric_codes() {
  std::vector<int> codes = real_codes();
  for (int c : real_codes()) codes.push_back(cx | c);
  return codes;
}

/// vorn_dt_convert in plain mode as a Converter.
inline bool dt_convert_plain(int src_dt, int dst_dt, const unsigned char* src, unsigned char* dst, size_t n) {
  return vorn_dt_convert(src_dt, dst_dt, src, dst, n, nullptr, nullptr) == 0;
}

}  // namespace vorn::test
