// dt_type.cpp -- vorn_dt_get_type: the type information of the type that holds a code's value.
#include "VornProps.h"
#include "props/dispatch.h"

const std::type_info& vorn_dt_get_type(int code) {
  const bool is_array = code < 0;
  int base_code = code & ~VORN_DT_ARRAY;
  if (base_code == VORN_DT_PACKED_RGB) base_code = VORN_DT_UINT32;  // a packed triple is a uint32
  const std::type_info* type = &typeid(void);
  vorn::props::dispatch_base_code(base_code, [&](auto tag) {
    using T = typename decltype(tag)::type;
    type = is_array ? &typeid(VProparray<T>) : &typeid(T);
  });
  return *type;
}
