// dispatch.h -- calls a function with the type that holds a value of a base element type code.
#pragma once

#include <complex>

#include "VornProps.h"

namespace vorn::props {

/// Stands for the type T in a dispatched call.
template <class T>
struct type_tag {
  using type = T;
};

/// Calls f(type_tag<T>{}) with the held type T of a base code (array flag cleared): the numeric
/// types, logical, RGB, cell (VProp), struct, char (VPropstring) and the ten complex types.
/// Returns false, without calling f, for a code without a type.
template <class F>
bool dispatch_base_code(int base_code, F&& f) {
  // clang-format off
  switch (base_code) {
    case VORN_DT_UINT8: f(type_tag<vorn_uint8>{}); return true;
    case VORN_DT_INT8: f(type_tag<vorn_int8>{}); return true;
    case VORN_DT_UINT16: f(type_tag<vorn_uint16>{}); return true;
    case VORN_DT_INT16: f(type_tag<vorn_int16>{}); return true;
    case VORN_DT_UINT32: f(type_tag<vorn_uint32>{}); return true;
    case VORN_DT_INT32: f(type_tag<vorn_int32>{}); return true;
    case VORN_DT_SINGLE: f(type_tag<vorn_single>{}); return true;
    case VORN_DT_DOUBLE: f(type_tag<vorn_double>{}); return true;
    case VORN_DT_RGB: f(type_tag<_s_vorn_RGB>{}); return true;
    case VORN_DT_UINT64: f(type_tag<vorn_uint64>{}); return true;
    case VORN_DT_INT64: f(type_tag<vorn_int64>{}); return true;
    case VORN_DT_CELL: f(type_tag<VProp>{}); return true;
    case VORN_DT_STRUCT: f(type_tag<VPropstruct>{}); return true;
    case VORN_DT_LOGICAL: f(type_tag<vorn_logical>{}); return true;
    case VORN_DT_CHAR: f(type_tag<VPropstring>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_UINT8: f(type_tag<vorn_cplx<vorn_uint8>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_INT8: f(type_tag<vorn_cplx<vorn_int8>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_UINT16: f(type_tag<vorn_cplx<vorn_uint16>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_INT16: f(type_tag<vorn_cplx<vorn_int16>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_UINT32: f(type_tag<vorn_cplx<vorn_uint32>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_INT32: f(type_tag<vorn_cplx<vorn_int32>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_SINGLE: f(type_tag<vorn_cplx<vorn_single>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_DOUBLE: f(type_tag<vorn_cplx<vorn_double>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_UINT64: f(type_tag<vorn_cplx<vorn_uint64>>{}); return true;
    case VORN_DT_COMPLEX | VORN_DT_INT64: f(type_tag<vorn_cplx<vorn_int64>>{}); return true;
    default: return false;
  }
  // clang-format on
}

}  // namespace vorn::props
