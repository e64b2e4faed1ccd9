// stacks_internal.h -- helpers shared by the stack sources: counts, axis checks, type dispatch, allocation.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "VornStacks.h"

namespace vorn::stacks {

/// The product of the sizes, 1 for none; 0 as soon as a size is 0 (later sizes unread).
/// Throws VornError "The product exceeds the maximum size." when it does not fit 64 bits.
std::uint64_t get_product(const std::vector<std::uint64_t>& sizes);

/// Throws VornError "Invalid axis specified!" (-15) unless axis < rank.
void check_axis(std::uint64_t axis, std::uint64_t rank);

/// An int axis of the remote interface as a description axis: negative ones become huge.
inline std::uint64_t widen_axis(int dimension) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(dimension));
}

/// Calls f with a null T* for the stack element type T of code dt; false for any other code.
template <class F>
bool with_element_type(int dt, F&& f) {
#define VORN_DISPATCH(T)              \
  if (dt == vorn_dt_code<T>::value) { \
    f(static_cast<T*>(nullptr));      \
    return true;                      \
  }
  VORN_STACK_ELEMENT_TYPES(VORN_DISPATCH)
#undef VORN_DISPATCH
  return false;
}

/// Runs an allocation of stack data; an exhausted heap, or a size the allocator refuses, is
/// VornError "Out of memory".
template <class Allocate>
void allocate(Allocate&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw VornError("VStackImp::resize", __FILE__, __LINE__)("Out of memory");
  } catch (const std::length_error&) {
    throw VornError("VStackImp::resize", __FILE__, __LINE__)("Out of memory");
  }
}

}  // namespace vorn::stacks
