// cast_element.h -- the element converters of property casts: one value into another kind.
#pragma once

#include "core/element_rules.h"

namespace vorn::detail {

/// True for the pairs that property casts convert: every numeric kind (real or complex, logical
/// included) into a complex kind, and every real kind into a real kind. Nothing converts a complex
/// kind into a real one.
template <class D, class S>
inline constexpr bool is_cast_pair =
    is_complex_kind<D> ? (is_real_kind<S> || is_complex_kind<S>) : (is_real_kind<D>&& is_real_kind<S>);

/// Converts src into dst, writing every byte of dst (both parts of a complex one) and reading only
/// src. A complex destination from a real source gets a zero imaginary part. Never throws.
template <class D, class S>
inline void _s_cast_element(const S& src, D& dst) {
  static_assert(is_cast_pair<D, S>, "no element converter for this pair");
  dst = convert<D, S>(src);
}

}  // namespace vorn::detail
