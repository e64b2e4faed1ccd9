// Velum.h -- the Python module's own code: value conversion, argument rules, stack data as arrays.
//
// Everything here runs with the interpreter lock held unless a comment says otherwise.
#pragma once

#include <Python.h>

#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VornJson.h"
#include "VornRemoteStack.h"
#include "VornSharedMemory.h"
#include "VornSlot.h"
#include "client/RemoteInterfaces.h"

namespace Velum {

/// Thrown by a conversion that left a Python exception set (a failed encoding, RecursionError,
/// MemoryError): the wrappers return with that exception instead of a RuntimeError. Deliberately
/// not a std::exception, so the call guard tells the two apart.
struct PythonError {};

/// Owns one reference to a Python object, or none. Only used under the interpreter lock.
class Reference {
 public:
  Reference() = default;
  /// Adopts a new reference (may be null).
  static Reference adopt(PyObject* object) { return Reference(object); }
  /// Takes an additional reference to a borrowed object (may be null).
  static Reference borrow(PyObject* object) {
    Py_XINCREF(object);
    return Reference(object);
  }
  Reference(Reference&& other) noexcept : object_(other.release()) {}
  Reference& operator=(Reference&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Reference(Reference const&) = delete;
  Reference& operator=(Reference const&) = delete;
  ~Reference() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  /// Hands the reference to the caller.
  PyObject* release() {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(PyObject* object = nullptr) {
    PyObject* old = object_;
    object_ = object;
    Py_XDECREF(old);
  }

 private:
  explicit Reference(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// ---------------------------------------------------------------------------
// Python objects to JSON values.
// ---------------------------------------------------------------------------

/// None -> null, True/False -> bool, int (and subclasses) -> int64, float -> double, bytes ->
/// string of its bytes, str -> its UTF-8 (a NUL is data in both), list -> array, dict with bytes
/// keys -> object (a key's bytes, NULs included, name its member). Reads the object only; runs no
/// Python code.
/// Throws std::invalid_argument "Value conversion overflow" for an int outside int64,
/// "Unsupported value type" for any other object (at any depth), "Dict keys must be bytes" for a
/// dict key that is not bytes; PythonError when Python raised (a str without UTF-8 encoding,
/// nesting deeper than the interpreter's recursion limit).
Json::Value to_value(PyObject* object);
/// The elements of a list, in order.
Json::Array to_array(PyObject* list);
/// The members of a dict; anything else throws std::invalid_argument "Unsupported value type".
Json::Object to_object(PyObject* object);

// ---------------------------------------------------------------------------
// JSON values to Python objects.
// ---------------------------------------------------------------------------

/// A new reference: None, bool, int, float, str (strict UTF-8, NULs included), list or dict
/// (see add_members); null with a Python exception set on failure (UnicodeDecodeError,
/// RecursionError, MemoryError). Throws std::bad_cast "bad cast" for an empty-named member that
/// holds neither an object nor null.
PyObject* to_python(Json::Value const& value);
PyObject* to_list(Json::Array const& array);
PyObject* to_dict(Json::Object const& object);
/// Adds the members to the dict under bytes keys: a name's bytes after its first colon (NULs
/// included); an empty-named member's own members are merged in (null adds nothing). Returns
/// false with a Python exception set on failure.
bool add_members(Json::Object const& object, PyObject* dict);

/// The visitor behind to_python: one operation per JSON kind, each returning a new reference.
struct PythonConverter {
  PyObject* operator()(Json::Null const&) const;
  PyObject* operator()(bool flag) const;
  PyObject* operator()(std::int64_t number) const;
  PyObject* operator()(double number) const;
  PyObject* operator()(std::string const& text) const;
  PyObject* operator()(Json::Array const& array) const;
  PyObject* operator()(Json::Map const& object) const;
};

// ---------------------------------------------------------------------------
// Argument rules of the wrappers. Each returns true and stores the value, or returns false and
// sets nothing; the caller raises the error that names the wrapper and the argument.
// ---------------------------------------------------------------------------

/// An int (bool included) within the 32-bit signed range; no other numeric type.
bool int_argument(PyObject* object, int& value);
/// An int (bool included) from 0 to 4294967295. `negative` is set for a negative int that is not
/// below -2147483648, which the caller reports as OverflowError instead of TypeError.
bool size_argument(PyObject* object, std::size_t& value, bool& negative);
/// A float or a float subclass, or an int (bool included) that a double can hold.
bool double_argument(PyObject* object, double& value);
/// Exactly True or False.
bool bool_argument(PyObject* object, bool& value);
/// The overload test of a text parameter: a str with a UTF-8 encoding, or None.
bool is_text_argument(PyObject* object);

/// Sets a Python exception of `type` whose text is `text` read as UTF-8, a byte that is not UTF-8
/// shown as a \xNN escape: a message from a host or a file is never lost for its encoding.
void set_error(PyObject* type, std::string const& text);

/// Refuses a file path holding a NUL (std::invalid_argument "Path holds a NUL character"): the
/// system would read it only up to the NUL, which names another file.
void check_path(std::string const& path);

}  // namespace Velum

// ---------------------------------------------------------------------------
// Stack data as numpy arrays.
//
// Lifetime rule: an array views a mapping of the stack's shared-memory segment. Its base is the
// Python Stack, and every mapping that `data` handed out is kept with that Python object
// (keep_mapping) until it is deallocated, so no array ever views unmapped memory, whatever happens
// to the stack's `shared_data_` meanwhile.
// ---------------------------------------------------------------------------

namespace Proxy {

/// What an array over a stack's data is made of. `data` points into the stack's current
/// mapping, which the stack's `shared_data_` owns.
struct Data {
  int type = 0;
  std::vector<std::size_t> sizes;
  void* data = nullptr;
};

}  // namespace Proxy

namespace Velum {

/// Shares the stack's data (type, sizes and share, in this order), opens the named segment and
/// stores the mapping in `shared_data_`. When the stack already holds a mapping of the segment
/// that share() names, that mapping is reused (a second call costs three operations, no mapping);
/// for a library stack, so is the stack's own mapping of its segment.
/// The mapping must hold elements x element size bytes, computed without overflow.
/// Throws "Invalid shared memory name" and the shared-memory layer's errors; std::invalid_argument
/// "Unsupported stack type" for an element type without an array type (after the mapping is
/// stored) and std::length_error "Shared memory segment too small for the stack" when the segment
/// cannot hold the data.
Proxy::Data stack_data(Remote::Stack& stack);

/// For a library stack made for a script (Stack(), File.read) whose data are in a segment from
/// the start: the segment is given to remove_at_exit, as data() does when it shares the data.
void remove_own_segment_at_exit(Remote::Stack& stack);

/// numpy's type number of a Remote::Type code; int32/uint32 are NPY_INT/NPY_UINT (32 bits here).
/// Throws std::invalid_argument "Unsupported stack type".
int numpy_type(int type);

/// A new writeable, C-ordered array over `data` whose shape is the sizes reversed and whose base
/// is `stack` (a new reference is taken). Null with numpy's exception set when numpy refuses.
PyObject* to_numpy(PyObject* stack, Proxy::Data const& data);

/// Keeps `mapping` alive for as long as the Python object `owner` exists (every mapping that
/// `data` hands out stays valid for the arrays whose base is that object).
void keep_mapping(PyObject* owner, boost::shared_ptr<Vorn::SharedMemory> const& mapping);
/// Drops what keep_mapping kept for `owner`; called when the Python object is deallocated.
void release_mappings(PyObject* owner);

// ---------------------------------------------------------------------------
// Callback slots and the host connection.
// ---------------------------------------------------------------------------

/// A Python callable as a callback slot. The slot holds no strong reference: it is keyed by the
/// function and, for a bound method, the object it is bound to, and leaves the registry
/// (`callables`) when either dies. Calls run on whichever thread the host or the client's
/// notifier uses; they take the interpreter lock themselves.
class PythonSlot : public Vorn::Slot<void()> {
 public:
  typedef std::pair<PyObject*, PyObject*> Key;

  /// Throws std::invalid_argument "Object not referenceable" when the function or its object
  /// cannot be weakly referenced. Interpreter lock held.
  explicit PythonSlot(Key key);
  /// Takes the interpreter lock to release the weak references (not after interpreter exit).
  ~PythonSlot() override;
  /// Calls the function (with its object for a bound method) when both are alive; an exception
  /// it raises is printed and cleared. Does nothing once the interpreter is exiting.
  void operator()() override;

  PyObject* callable_;
  PyObject* self_;
  Reference callable_ref_;
  Reference self_ref_;
};

/// The slot of a callable: the same callable (or the same method of the same object) always
/// yields the same slot. Throws std::invalid_argument "Object not callable" or
/// "Object not referenceable". Interpreter lock held.
Vorn::Slot<void()>::Shared to_slot(PyObject* callable);

/// A weak reference to `object` whose callback, built from `record`, receives a capsule holding
/// the object's address. Null for a null object; throws "Object not referenceable".
PyObject* make_weakref(PyObject* object, PyMethodDef* record);

/// What a waiting `run` shares with its slot: the slot owns it too, so an invocation that comes
/// after `run` has returned touches only this, never freed memory.
struct Waiter {
  std::mutex mutex;
  std::condition_variable condition;
  bool invoked = false;
};

/// A slot that wakes the thread waiting on its Waiter. Takes no interpreter lock.
class ConditionSlot : public Vorn::Slot<void()> {
 public:
  explicit ConditionSlot(boost::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
  void operator()() override;

 private:
  boost::shared_ptr<Waiter> waiter_;
};

/// Connects the end of measurements to a ConditionSlot, starts `that` and waits, without the
/// interpreter lock, until the slot is invoked; then disconnects it. The wait goes in short slices:
/// between them, with the lock, it looks for signals (Ctrl-C raises KeyboardInterrupt at once,
/// after disconnecting the slot: PythonError) and, for a connected Orrery, whether its own
/// connection has ended (std::runtime_error with the connection's failure text). Refused with
/// std::runtime_error before anything is sent when called on the thread that runs the callbacks
/// of its connection (from a callback): nothing could end that wait. Interpreter lock held on
/// entry and on return.
void run(Remote::Orrery& orrery, Remote::Measurement::Shared const& that);

/// The error callback of every connection the module makes: prints the message as a Python
/// RuntimeError on standard error (never raised into running code), keeping an exception that
/// is already pending. Any thread; does nothing once the interpreter is exiting.
void report_error(std::string const& message);

/// While one lives, the calls that this thread makes through a connection keep the interpreter
/// lock: a library operation that calls into host stacks halfway (writing one to a file) must not
/// let another thread use the same library object meanwhile.
class HoldInterpreter {
 public:
  HoldInterpreter();
  ~HoldInterpreter();
  HoldInterpreter(HoldInterpreter const&) = delete;
  HoldInterpreter& operator=(HoldInterpreter const&) = delete;
};

/// A root proxy connected to `host` (service "12345") with its host text set; the caller owns it.
/// Its calls let other Python threads run while they wait for the host (see HoldInterpreter).
Remote::Orrery* create_orrery(std::string const& host, void (*on_error)(std::string const&));

/// The host's in-process object from the loaded module "bridge": its callable "get_adapter"
/// must return an unnamed capsule with a non-null pointer. Null when no "bridge" is loaded.
/// Throws PythonError, with TypeError set when "bridge" is no module with a callable
/// "get_adapter", ValueError when it returns anything but such a capsule. The caller owns the
/// result.
Remote::Orrery* bridge_orrery();

/// Remembers a segment that a stack of this process created for its data: it is removed at
/// interpreter exit, also when a daemon thread still holds the stack. Only for as long as
/// `segment` lives: the record holds it weakly and forgets it once it is gone (its creator removed
/// it then), so a script that makes stacks for ever keeps a record as large as its live stacks.
void remove_at_exit(boost::shared_ptr<Vorn::SharedMemory> const& segment);

/// Registers the interpreter-exit hook: from then on slots and error reports do nothing, the
/// slot registry is emptied while the interpreter still exists, and the segments given to
/// remove_at_exit are removed. Called at import.
bool install_exit_hook();

}  // namespace Velum
