// element_rules.h -- the one set of element value conversion rules of the library.
//
// Buffer conversion, stack element conversion and property casts all convert values through
// convert<D,S>. Every rule is spelled out: a plain cast would be undefined for floating-point
// values outside the integer range, and g++ would round uint64 to floating point once instead of
// twice, so its results would differ from the ones this library has always given.
#pragma once

#include <climits>
#include <complex>
#include <type_traits>

#include "VornCore.h"

namespace vorn::detail {

// ---------------------------------------------------------------------------
// Element kinds.
// ---------------------------------------------------------------------------

/// The eleven real kinds: the ten numeric types and logical.
template <class T>
inline constexpr bool is_real_kind =
    std::is_same_v<T, vorn_single> || std::is_same_v<T, vorn_double> || std::is_same_v<T, vorn_int8> ||
    std::is_same_v<T, vorn_int16> || std::is_same_v<T, vorn_int32> || std::is_same_v<T, vorn_int64> ||
    std::is_same_v<T, vorn_uint8> || std::is_same_v<T, vorn_uint16> || std::is_same_v<T, vorn_uint32> ||
    std::is_same_v<T, vorn_uint64> || std::is_same_v<T, vorn_logical>;

template <class T>
struct complex_traits {
  static constexpr bool is_complex = false;
  using part = T;
};
template <class T>
struct complex_traits<std::complex<T>> {
  static constexpr bool is_complex = true;
  using part = T;
};

/// True for std::complex of a real kind.
template <class T>
inline constexpr bool is_complex_kind =
    complex_traits<T>::is_complex&& is_real_kind<typename complex_traits<T>::part>;

/// The type of one part: the base kind of a complex kind, the kind itself otherwise.
template <class T>
using part_t = typename complex_traits<T>::part;

// ---------------------------------------------------------------------------
// Floating point to integer: truncation toward zero with a fixed result outside the range.
// ---------------------------------------------------------------------------
// The in-range test comes first and the cast only ever sees an in-range value, so nothing is
// undefined. Written as two selects, the loops that call them still vectorize.

/// The integer part of x in 32 bits, or INT_MIN for NaN, infinities and integer parts outside
/// [-2^31, 2^31 - 1].
inline vorn_int32 trunc32(vorn_single x) {
  const bool in_range = x >= -2147483648.0f && x < 2147483648.0f;
  const vorn_int32 t = static_cast<vorn_int32>(in_range ? x : 0.0f);
  return in_range ? t : INT_MIN;
}
inline vorn_int32 trunc32(vorn_double x) {
  // -2147483648.5 still has the in-range integer part -2^31.
  const bool in_range = x > -2147483649.0 && x < 2147483648.0;
  const vorn_int32 t = static_cast<vorn_int32>(in_range ? x : 0.0);
  return in_range ? t : INT_MIN;
}

/// The integer part of x in 64 bits, or -2^63 for NaN, infinities and integer parts outside
/// [-2^63, 2^63 - 1]. (No single or double lies between -2^63 - 1 and -2^63.)
template <class F>
inline vorn_int64 trunc64(F x) {
  static_assert(std::is_floating_point_v<F>);
  const bool in_range = x >= F(-9223372036854775808.0) && x < F(9223372036854775808.0);
  const vorn_int64 t = static_cast<vorn_int64>(in_range ? x : F(0));
  return in_range ? t : LLONG_MIN;
}

/// uint64 from floating point: below 2^63 (and NaN) the bits of trunc64; from 2^63 below 2^64 the
/// integer part; 2^64 and more, +infinity included, 2^63.
template <class F>
inline vorn_uint64 trunc_u64(F x) {
  constexpr F two63 = F(9223372036854775808.0);
  constexpr vorn_uint64 top_bit = vorn_uint64(1) << 63;
  if (!(x >= two63)) return static_cast<vorn_uint64>(trunc64(x));
  // x - 2^63 is exact in x's own precision.
  if (x < 2 * two63) return static_cast<vorn_uint64>(static_cast<vorn_int64>(x - two63)) + top_bit;
  return top_bit;
}

// ---------------------------------------------------------------------------
// uint64 to floating point: two roundings from 2^63 up.
// ---------------------------------------------------------------------------

/// Below 2^63 the one correctly rounded value. From 2^63 up, v - 2^64 is rounded to F first, then
/// 2^64 is added in F and rounded again; the result may lie one unit in the last place from the
/// correctly rounded value (2^63 + 1025 gives 2^63 in double).
template <class F>
inline F nearest_u64(vorn_uint64 v) {
  // The signed reading of the bits is v itself below 2^63 and v - 2^64 from 2^63 up.
  const F t = static_cast<F>(static_cast<vorn_int64>(v));
  return (v >> 63) ? t + F(18446744073709551616.0) : t;
}

/// True when floating-point S converts to integer D through trunc32: int8, int16 and int32, and
/// uint8 from single. Every single of magnitude 2^31 or more is a multiple of 2^8, so the low 8 bits
/// of trunc64 and trunc32 agree for every single; trunc32 is the faster of the two.
template <class D, class S>
inline constexpr bool truncates_in_32_bits =
    std::is_floating_point_v<S>&& std::is_integral_v<D> && !std::is_same_v<D, vorn_logical> &&
    ((std::is_signed_v<D> && sizeof(D) <= 4) ||
     (std::is_same_v<D, vorn_uint8> && std::is_same_v<S, vorn_single>));

// ---------------------------------------------------------------------------
// One real kind to another.
// ---------------------------------------------------------------------------

/// Converts a value of real kind S to real kind D:
/// - same kind: the bits unchanged (NaN payloads and -0.0 included);
/// - to logical: nonzero (NaN true, -0.0 false); from logical: 0 or 1;
/// - integer to integer: wrap (the source extended by its own signedness, the low bits kept);
/// - to floating point: exact or rounded once to nearest, ties to even; from uint64 nearest_u64;
/// - floating point to int8, int16, int32: the low bits of trunc32; to uint8, uint16, uint32,
///   int64: the low bits of trunc64; to uint64: trunc_u64.
template <class D, class S>
inline D convert_real(S v) {
  static_assert(is_real_kind<D> && is_real_kind<S>, "convert_real converts between real kinds");
  if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_same_v<D, vorn_logical>) {
    return v != S(0);
  } else if constexpr (std::is_same_v<S, vorn_logical>) {
    return v ? D(1) : D(0);
  } else if constexpr (std::is_floating_point_v<D>) {
    if constexpr (std::is_same_v<S, vorn_uint64>)
      return nearest_u64<D>(v);
    else
      return static_cast<D>(v);
  } else if constexpr (std::is_floating_point_v<S>) {
    if constexpr (std::is_same_v<D, vorn_uint64>)
      return trunc_u64(v);
    else if constexpr (truncates_in_32_bits<D, S>)
      return static_cast<D>(trunc32(v));
    else
      return static_cast<D>(trunc64(v));
  } else {
    return static_cast<D>(v);
  }
}

// ---------------------------------------------------------------------------
// Elements of any numeric kind.
// ---------------------------------------------------------------------------

/// Converts an element of a real or complex kind S into kind D, part by part:
/// complex from complex converts both parts; complex from real gives the converted value and a
/// zero imaginary part (+0.0, 0 or false); real from complex converts the real part only.
template <class D, class S>
inline D convert(const S& v) {
  using DP = part_t<D>;
  using SP = part_t<S>;
  if constexpr (is_complex_kind<D> && is_complex_kind<S>) {
    const DP re = convert_real<DP, SP>(v.real());
    return D(re, convert_real<DP, SP>(v.imag()));
  } else if constexpr (is_complex_kind<D>) {
    return D(convert_real<DP, S>(v), DP(0));
  } else if constexpr (is_complex_kind<S>) {
    return convert_real<D, SP>(v.real());
  } else {
    return convert_real<D, S>(v);
  }
}

}  // namespace vorn::detail
