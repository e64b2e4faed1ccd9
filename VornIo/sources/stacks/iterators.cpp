// iterators.cpp -- cursors that walk a region of a stack and convert elements on the way.
#include "VornStacks.h"
#include "stacks/convert_element.h"
#include "stacks/stacks_internal.h"

using vorn::detail::convert_element;

VStackInterface::iterator_base::iterator_base(const VStackInterface* stack, const VStackRegion& region) {
  if (region.is_empty()) return;  // at its end from the start

  bool fits = false;
  const std::vector<std::uint64_t> extents = region.validate(stack, fits);
  // validate leaves fixed planes alone; a cursor must not stand outside the stack on them either.
  const std::uint64_t rank = stack->get_rank();
  std::vector<bool> walked(region.begin.size(), false);
  for (std::uint64_t axis : region.axis_order) walked[axis] = true;
  for (std::uint64_t axis = 0; axis < region.begin.size(); ++axis) {
    if (walked[axis]) continue;
    const std::int64_t index = region.begin[axis];
    const std::uint64_t size = axis < rank ? stack->get_dimension_size(axis) : 1;
    if (index < 0 || static_cast<std::uint64_t>(index) >= size) fits = false;
  }
  if (!fits)
    throw VornError("VStackInterface::iterator_base::iterator_base", __FILE__, __LINE__)(
        "Cannot create iterator over region exceeding the stack!")(VORN_ERR_INVALID_ARGUMENT);
  // An end marker on an axis of size 0 makes an empty block that is_empty could not see.
  for (std::uint64_t extent : extents) {
    if (extent == 0) return;
  }
  at_end_ = false;

  // Byte strides of the storage, first axis fastest.
  const std::int64_t element_size = static_cast<std::int64_t>(vorn_dt_get_size(stack->get_dt()));
  std::vector<std::int64_t> axis_stride(rank);
  std::int64_t stride = element_size;
  for (std::uint64_t axis = 0; axis < rank; ++axis) {
    axis_stride[axis] = stride;
    stride *= static_cast<std::int64_t>(stack->get_dimension_size(axis));
  }

  // The last step that can fail: from here on the destructor frees the block.
  rank_ = region.axis_order.size();
  extent_ = new std::uint64_t[3 * rank_];
  pos_ = extent_ + rank_;
  stride_ = reinterpret_cast<std::int64_t*>(pos_ + rank_);
  cur_ = const_cast<unsigned char*>(stack->get_data_ptr());
  for (std::uint64_t k = 0; k < rank_; ++k) {
    pos_[k] = 0;
    extent_[k] = extents[k];
    stride_[k] = axis_stride[region.axis_order[k]];
  }
  // Every stack axis contributes its begin, walked or held at one plane.
  for (std::uint64_t axis = 0; axis < rank; ++axis) cur_ += region.begin[axis] * axis_stride[axis];
}

VStackInterface::iterator_base::~iterator_base() { delete[] extent_; }

VStackInterface::iterator_base& VStackInterface::iterator_base::operator++() {
  for (std::uint64_t k = 0; k < rank_; ++k) {
    if (++pos_[k] < extent_[k]) {
      cur_ += stride_[k];
      return *this;
    }
    if (k + 1 == rank_) break;
    cur_ -= stride_[k] * static_cast<std::int64_t>(extent_[k] - 1);
    pos_[k] = 0;
  }
  // Past the last element (a region without walked axes has exactly one).
  at_end_ = true;
  return *this;
}

// ---------------------------------------------------------------------------
// Typed accessors, generated for every pair of stack and caller element types.
// ---------------------------------------------------------------------------

template <class T>
VStackInterface::iterator<T>::~iterator() = default;
template <class T>
VStackInterface::const_iterator<T>::~const_iterator() = default;

#define VORN_SET(CURSOR, U)                                          \
  template <class T>                                                 \
  void VStackInterface::CURSOR<T>::set(const U& value) {             \
    convert_element<T, U>(*reinterpret_cast<T*>(this->cur_), value); \
  }
#define VORN_GET(CURSOR, U)                                                \
  template <class T>                                                       \
  void VStackInterface::CURSOR<T>::get(U& value) const {                   \
    convert_element<U, T>(value, *reinterpret_cast<const T*>(this->cur_)); \
  }
#define VORN_ITERATOR_ACCESSORS(U) VORN_SET(iterator, U) VORN_GET(iterator, U)
#define VORN_CONST_ITERATOR_ACCESSORS(U) VORN_SET(const_iterator, U) VORN_GET(const_iterator, U)
VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_ACCESSORS)
VORN_STACK_ELEMENT_TYPES(VORN_CONST_ITERATOR_ACCESSORS)
#undef VORN_ITERATOR_ACCESSORS
#undef VORN_CONST_ITERATOR_ACCESSORS
#undef VORN_SET
#undef VORN_GET

#define VORN_INSTANTIATE(T)                    \
  template class VStackInterface::iterator<T>; \
  template class VStackInterface::const_iterator<T>;
VORN_STACK_ELEMENT_TYPES(VORN_INSTANTIATE)
#undef VORN_INSTANTIATE

boost::shared_ptr<VStackInterface::iterator_base> VStackInterface::get_iterator(
    const VStackRegion& region) const {
  boost::shared_ptr<iterator_base> cursor;
  const bool known = vorn::stacks::with_element_type(get_dt(), [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    cursor.reset(new const_iterator<T>(this, region));
  });
  if (!known) throw VornError("VStackInterface::get_iterator", __FILE__, __LINE__)("Invalid type!");
  return cursor;
}
