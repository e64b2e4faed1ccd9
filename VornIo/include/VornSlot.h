// VornSlot.h -- Vorn::Slot: a callback object shared through boost::shared_ptr.
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <utility>

namespace Vorn {

template <class Signature>
struct Slot;

/// A callback object: its call operator calls `function` unless a subclass overrides it.
/// Subscribers keep a Slot alive through Slot::Shared; registries hold weak references, so a slot
/// lives exactly as long as its owners do. Its address identifies it for as long as it lives.
///
/// Calling the default operator while `function` is empty throws boost::bad_function_call
/// ("call to empty boost::function").
template <class R, class... Args>
struct Slot<R(Args...)> {
  using Shared = boost::shared_ptr<Slot>;

  virtual ~Slot() = default;
  virtual R operator()(Args... args) { return function(std::forward<Args>(args)...); }

  /// What the default call operator calls; empty after construction.
  boost::function<R(Args...)> function;
};

}  // namespace Vorn
