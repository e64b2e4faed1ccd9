// stacks_internal.h -- helpers shared by the stack sources: element counts and axis checks.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "VornCore.h"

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
