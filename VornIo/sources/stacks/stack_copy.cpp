// stack_copy.cpp -- copies a stack, or a region of it, into another stack with element conversion.
#include <algorithm>
#include <cstring>

#include "VornStacks.h"
#include "stacks/convert_element.h"
#include "stacks/stacks_internal.h"

using vorn::detail::convert_element;

namespace {

/// Streams the source cursor into consecutive elements from dst on.
template <class T>
void copy_elements(T* dst, VStackInterface::iterator_base& src) {
  for (; !src.is_end(); ++src, ++dst) {
    T value;
    src.get(value);
    convert_element<T, T>(*dst, value);
  }
}

/// Streams the source cursor into the elements of rgn_dst of the destination, in step.
template <class T>
void copy_elements_to_region(VStackInterface* dst, const VStackRegion& rgn_dst,
                             VStackInterface::iterator_base& src) {
  VStackInterface::iterator<T> out(dst, rgn_dst);
  for (; !src.is_end(); ++src) {
    T value;
    src.get(value);
    convert_element<T, T>(out++, value);
  }
}

}  // namespace

void VStackImp::copy(const VStackInterface* src, int type) {
  if (src == nullptr) throw VornError("VStackImp::copy", __FILE__, __LINE__)("Invalid source stack!");
  VStackRegion region;
  region.create(src, 0);
  region.dt = type;
  copy(src, region);
}

void VStackImp::copy(const VStackInterface* src, const VStackRegion& region) {
  if (src == nullptr) throw VornError("VStackImp::copy", __FILE__, __LINE__)("Invalid source stack!");
  if (src == static_cast<const VStackInterface*>(this)) {
    // Re-describing this stack would change the source under its own feet: copy from a
    // snapshot with bytes of its own.
    VStackImp snapshot(*this);
    snapshot.data_.make_private();
    copy(&snapshot, region);
    return;
  }
  const auto* source_imp = dynamic_cast<const VStackImp*>(src);
  if (source_imp != nullptr && source_imp->data_.same_storage(data_) && !data_.is_shared()) {
    data_.make_private();  // the copy must not write into the source's buffer
  }

  // The destination takes the region's extents in the region's order; classify the copy from
  // them first, so that a whole copy sizes its buffer without zero-filling it.
  bool b_fits = false;
  const std::vector<std::uint64_t> extents = region.validate(src, b_fits);
  const std::uint64_t rank_src = src->get_rank();
  bool keeps_order = true;
  bool whole = extents.size() == rank_src;
  for (std::uint64_t i = 0; i < rank_src && i < region.axis_order.size(); ++i) {
    if (region.axis_order[i] != i) keeps_order = false;
    if (region.begin[i] != 0 || i >= extents.size() || extents[i] != src->get_dimension_size(i))
      whole = false;
  }
  // The source has only index 0 along an axis beyond its rank: a plane elsewhere misses it.
  bool misses = false;
  for (std::uint64_t i = rank_src; i < region.begin.size(); ++i) {
    const auto& order = region.axis_order;
    if (region.begin[i] != 0 && std::find(order.begin(), order.end(), i) == order.end()) misses = true;
  }
  whole = whole && !misses;
  const bool overwrite = keeps_order && whole && !data_.is_shared();
  if (overwrite) {
    const int dt = region.dt != 0 ? region.dt : src->get_dt();
    check_create(extents, dt);
    const std::uint64_t bytes = byte_count(vorn::stacks::get_product(extents), dt);
    vorn::stacks::allocate([&] { data_.resize_for_overwrite(bytes); });
  }
  // Never leave unset bytes behind when a step after the sizing fails.
  const auto zero_unset_bytes = [&] {
    if (overwrite && get_data_ptr() != nullptr) std::memset(get_data_ptr(), 0, data_.size());
  };
  try {
    VStackInfoImp::create(src, region);
  } catch (...) {
    zero_unset_bytes();
    throw;
  }

  const int src_dt = src->get_dt();
  const int dst_dt = get_dt();

  if (keeps_order && whole) {
    const std::uint64_t n = std::min(get_number_of_elements(), src->get_number_of_elements());
    if (n == 0) return;
    if (src_dt == dst_dt) {
      std::memcpy(get_data_ptr(), src->get_data_ptr(), n * vorn_dt_get_size(dst_dt));
      return;
    }
    if (vorn_dt_convert(src_dt, dst_dt, src->get_data_ptr(), get_data_ptr(), n, nullptr, nullptr) == 0)
      return;
    // A complex source into a real type (the real parts) goes element by element; a source
    // type outside the stack element types has no cursor.
    try {
      VStackRegion all;
      all.create(src, 0);
      const auto cursor = src->get_iterator(all);
      vorn::stacks::with_element_type(dst_dt, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        copy_elements(reinterpret_cast<T*>(get_data_ptr()), *cursor);
      });
    } catch (...) {
      zero_unset_bytes();
      throw;
    }
    return;
  }

  VStackRegion rgn_src, rgn_dst;
  if (region.validate(src, b_fits, rgn_src, rgn_dst) != get_sizes())
    throw VornError("VStackImp::copy", __FILE__, __LINE__)("Internal error!");

  unsigned char* data = get_data_ptr();
  if (misses || rgn_dst.is_empty() || rgn_src.is_empty()) {
    // Nothing of the source lies in the block: all of it is outside, so all of it is zero.
    if (data != nullptr) std::memset(data, 0, get_size(0));
    return;
  }
  if (keeps_order && b_fits) {
    const auto cursor = src->get_iterator(rgn_src);
    vorn::stacks::with_element_type(dst_dt, [&](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      copy_elements(reinterpret_cast<T*>(data), *cursor);
    });
    return;
  }
  if (!b_fits) std::memset(data, 0, get_size(0));
  const auto cursor = src->get_iterator(rgn_src);
  vorn::stacks::with_element_type(dst_dt, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    copy_elements_to_region<T>(this, rgn_dst, *cursor);
  });
}
