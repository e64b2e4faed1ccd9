// stack_test_util.h -- small helpers for the stack tests: typed stacks filled with known values.
#pragma once

#include <cstdint>
#include <vector>

#include "VornStacks.h"

namespace vorn::test {

/// A local stack of element type T and these sizes whose element i holds first + i.
template <class T>
VStackImp filled_stack(const std::vector<std::uint64_t>& sizes, int first = 0) {
  VStackImp stack;
  stack.create(sizes, vorn_dt_code<T>::value);
  T* data = reinterpret_cast<T*>(stack.get_data_ptr());
  for (std::uint64_t i = 0; i < stack.get_number_of_elements(); ++i)
    data[i] = static_cast<T>(first + static_cast<int>(i));
  return stack;
}

/// The elements of a stack of element type T.
template <class T>
std::vector<T> elements(const VStackInterface& stack) {
  const T* data = reinterpret_cast<const T*>(stack.get_data_ptr());
  return std::vector<T>(data, data + stack.get_number_of_elements());
}

/// A region over these begin and end indices with this axis order.
inline VStackRegion region(std::vector<std::int64_t> begin, std::vector<std::int64_t> end,
                           std::vector<std::uint64_t> order, int dt = 0) {
  VStackRegion r;
  r.dt = dt;
  r.begin = std::move(begin);
  r.end = std::move(end);
  r.axis_order = std::move(order);
  return r;
}

}  // namespace vorn::test
