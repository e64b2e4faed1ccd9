// cast_kernels.h -- the three kernel families of vorn_prop_cast: scalar to scalar, scalar to
// array and array to array, one member per cast pair, each converting through _s_cast_element.
#pragma once

#include <vector>

#include "VornProps.h"
#include "cast/cast_element.h"

namespace vorn::detail {

/// Converts the scalar of kind S that src holds into the object of kind D at dst. Throws the
/// type-mismatch error of VProp::get when src holds no scalar S; dst is then untouched.
template <class D, class S>
void _s_cast_scalar_to_scalar(const VProp& src, void* dst) {
  _s_cast_element<D, S>(src.get<S>(), *static_cast<D*>(dst));
}

/// Makes the VProparray<D> at dst a 1x1 array whose element is the conversion of the scalar S
/// that src holds; its userbits stay. Throws the type-mismatch error of VProp::get when src
/// holds no scalar S; dst is then untouched.
template <class D, class S>
void _s_cast_scalar_to_array(const VProp& src, void* dst) {
  // The source is read before the destination changes, so a failed read leaves it as it was.
  const S& value = src.get<S>();
  auto& array = *static_cast<VProparray<D>*>(dst);
  array.set_size(1, 1, size_t(-1), size_t(-1), VProparrayBase::resize_always);
  D val;
  _s_cast_element<D, S>(value, val);
  array[0] = val;
}

/// Converts the elements of from into to, which holds as many, in storage order. from and to may
/// be one array (D equal to S): each element is read before it is written.
template <class D, class S>
void cast_elements(const VProparray<S>& from, VProparray<D>& to) {
  if constexpr (std::is_same_v<D, vorn_logical> || std::is_same_v<S, vorn_logical>) {
    // A packed bit vector: elements are read as bool values and written through bit references.
    auto it_2 = to.begin();
    for (auto it_f = from.begin(); it_f != from.end(); ++it_2, ++it_f) {
      const S value = *it_f;
      D val;
      _s_cast_element<D, S>(value, val);
      *it_2 = val;
    }
  } else {
    const S* it_f = from.data();
    D* it_2 = to.data();
    const size_t n = from.size();
    for (size_t k = 0; k < n; ++k) {
      D val;
      _s_cast_element<D, S>(it_f[k], val);
      it_2[k] = val;
    }
  }
}

/// Gives the VProparray<D> at dst the size vector of the VProparray<S> that src holds, repaired
/// by get_size(true), and the conversion of each of its elements; dst's userbits stay. Throws,
/// before dst changes, the type-mismatch error of VProp::get when src holds no VProparray<S> and
/// "Invalid size vector in property array!" for a size vector that cannot be repaired.
template <class D, class S>
void _s_cast_array_to_array(const VProp& src, void* dst) {
  const VProparray<S>& from = src.get_array<S>();
  auto& to = *static_cast<VProparray<D>*>(dst);
  // Resizing keeps the elements below the new count, so an array cast onto itself keeps its values.
  to.set_size(from.get_size(true), VProparrayBase::resize_always);
  cast_elements<D, S>(from, to);
}

}  // namespace vorn::detail
