// VornSlot.h -- callback objects: a virtual call operator over a replaceable function.
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace Vorn {

template <class Signature>
struct Slot;

/// A callback object passed around in a boost::shared_ptr (`Shared`). The default call operator
/// calls `function`, which is empty after construction: calling it then throws
/// boost::bad_function_call ("call to empty boost::function"). Implementations may instead
/// override the call operator and leave `function` empty.
///
/// Virtual operations in this order: the destructor, then the call operator.
template <class R, class... Args>
struct Slot<R(Args...)> {
  typedef boost::shared_ptr<Slot> Shared;

  virtual ~Slot() {}
  virtual R operator()(Args... args) { return function(args...); }

  boost::function<R(Args...)> function;
};

}  // namespace Vorn
