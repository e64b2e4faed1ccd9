// element_dispatch.h -- maps a run-time element type code to its value type at compile time.
#pragma once

#include <complex>

#include "VornCore.h"

namespace vorn::detail {

/// Carries a value type into a generic lambda: `[](auto tag) { using T = typename decltype(tag)::type; }`.
template <class T>
struct type_tag {
  using type = T;
};

/// Calls f(type_tag<T>{}) for the value type T of a numeric element code: the ten real numeric
/// codes and their ten complex codes, with `with_logical` also logical and cplx_logical. Codes are
/// compared whole, so array codes and every other value call nothing. Returns whether f was called.
template <bool with_logical = false, class F>
bool visit_numeric_code(int code, F&& f) {
  switch (code) {
#define VORN_VISIT_CODE_(CODE, TYPE)   \
  case CODE:                           \
    f(type_tag<TYPE>{});               \
    return true;                       \
  case VORN_DT_COMPLEX | CODE:         \
    f(type_tag<std::complex<TYPE>>{}); \
    return true;
    VORN_VISIT_CODE_(VORN_DT_UINT8, vorn_uint8)
    VORN_VISIT_CODE_(VORN_DT_INT8, vorn_int8)
    VORN_VISIT_CODE_(VORN_DT_UINT16, vorn_uint16)
    VORN_VISIT_CODE_(VORN_DT_INT16, vorn_int16)
    VORN_VISIT_CODE_(VORN_DT_UINT32, vorn_uint32)
    VORN_VISIT_CODE_(VORN_DT_INT32, vorn_int32)
    VORN_VISIT_CODE_(VORN_DT_UINT64, vorn_uint64)
    VORN_VISIT_CODE_(VORN_DT_INT64, vorn_int64)
    VORN_VISIT_CODE_(VORN_DT_SINGLE, vorn_single)
    VORN_VISIT_CODE_(VORN_DT_DOUBLE, vorn_double)
#undef VORN_VISIT_CODE_
    case VORN_DT_LOGICAL:
      if constexpr (with_logical) {
        f(type_tag<vorn_logical>{});
        return true;
      }
      return false;
    case VORN_DT_COMPLEX | VORN_DT_LOGICAL:
      if constexpr (with_logical) {
        f(type_tag<std::complex<vorn_logical>>{});
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace vorn::detail
