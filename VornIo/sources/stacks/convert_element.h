// convert_element.h -- converts one stack element between any two of the twenty stack element types.
#pragma once

#include "core/element_rules.h"

namespace vorn::detail {

/// The ten real numeric types of stack elements (logical is no stack element type).
template <class T>
inline constexpr bool is_stack_real = is_real_kind<T> && !std::is_same_v<T, vorn_logical>;

/// The twenty stack element types: the ten real numeric types and their complex forms.
template <class T>
inline constexpr bool is_stack_element = is_stack_real<part_t<T>> && (is_stack_real<T> || is_complex_kind<T>);

/// Writes dst from src by the library's element conversion rules, part by part: a real destination
/// from a complex source takes the real part, a complex destination from a real source gets a zero
/// imaginary part. No range check, no error, never throws.
template <class D, class S>
inline void convert_element(D& dst, S src) {
  static_assert(is_stack_element<D> && is_stack_element<S>, "convert_element converts stack element types");
  dst = convert<D, S>(src);
}

}  // namespace vorn::detail
