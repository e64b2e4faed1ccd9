// VelumSlots.cpp -- Python callables as callback slots, the wait of run, the error callback, connecting.
#include "python/Velum.h"

#include <boost/make_shared.hpp>
#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <boost/interprocess/shared_memory_object.hpp>

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "client/ProxyAdapter.h"

namespace Velum {

namespace {

using namespace boost::multi_index;

struct by_callable {};
struct by_self {};
struct by_key {};

typedef multi_index_container<
    boost::shared_ptr<PythonSlot>,
    indexed_by<ordered_non_unique<tag<by_callable>, member<PythonSlot, PyObject*, &PythonSlot::callable_>>,
               ordered_non_unique<tag<by_self>, member<PythonSlot, PyObject*, &PythonSlot::self_>>,
               ordered_unique<tag<by_key>,
                              composite_key<PythonSlot, member<PythonSlot, PyObject*, &PythonSlot::callable_>,
                                            member<PythonSlot, PyObject*, &PythonSlot::self_>>>>>
    Registry;

/// Every PythonSlot, keyed by its callable and object. Touched only under the interpreter lock.
Registry& callables() {
  static Registry registry;
  return registry;
}

/// Set once the interpreter starts to exit; slots and error reports then leave Python alone.
std::atomic<bool> exiting{false};

bool python_usable() {
#if PY_VERSION_HEX >= 0x030D0000
  return !exiting.load() && !Py_IsFinalizing();
#else
  return !exiting.load() && !_Py_IsFinalizing();
#endif
}

PyObject* erased_address(PyObject* capsule) {
  return static_cast<PyObject*>(PyCapsule_GetPointer(capsule, nullptr));
}

template <class Tag>
PyObject* erase_by(PyObject* capsule) {
  PyObject* address = erased_address(capsule);
  if (!address) return nullptr;
  // The slots leave the registry first and are destroyed after it, so their destructors never
  // run inside the container's own erase.
  std::vector<boost::shared_ptr<PythonSlot>> erased;
  auto& index = callables().get<Tag>();
  auto range = index.equal_range(address);
  erased.assign(range.first, range.second);
  index.erase(range.first, range.second);
  erased.clear();
  Py_RETURN_NONE;
}

PyObject* erase_callable(PyObject* capsule, PyObject*) { return erase_by<by_callable>(capsule); }
PyObject* erase_self(PyObject* capsule, PyObject*) { return erase_by<by_self>(capsule); }

PyMethodDef erase_callable_record = {"erase_callable", erase_callable, METH_VARARGS, nullptr};
PyMethodDef erase_self_record = {"erase_self", erase_self, METH_VARARGS, nullptr};

/// Segments that stacks of this process created for their data, held weakly: the entry of a
/// segment that is gone is dropped at the next sweep, which comes when the record has doubled
/// since the last one. Touched under the interpreter lock.
class OwnSegments {
 public:
  void add(boost::shared_ptr<Vorn::SharedMemory> const& segment) {
    if (segments_.size() >= next_sweep_) {
      for (auto entry = segments_.begin(); entry != segments_.end();)
        entry = entry->second.expired() ? segments_.erase(entry) : std::next(entry);
      next_sweep_ = std::max(kFirstSweep, 2 * segments_.size());
    }
    boost::weak_ptr<Vorn::SharedMemory>& entry = segments_[segment.get()];
    if (entry.expired()) entry = segment;  // new, or a dead one's address used again
  }

  /// Removes every segment that still lives and forgets them all. Its mappings stay valid.
  void remove_all() {
    for (auto const& entry : segments_)
      if (const boost::shared_ptr<Vorn::SharedMemory> segment = entry.second.lock())
        boost::interprocess::shared_memory_object::remove(segment->id());
    segments_.clear();
  }

 private:
  static constexpr std::size_t kFirstSweep = 64;
  std::unordered_map<Vorn::SharedMemory const*, boost::weak_ptr<Vorn::SharedMemory>> segments_;
  std::size_t next_sweep_ = kFirstSweep;
};

OwnSegments& own_segments() {
  static OwnSegments segments;
  return segments;
}

PyObject* leave_python(PyObject*, PyObject*) {
  // Emptied while the interpreter still runs, so the slots release their weak references properly;
  // a slot that a notifier thread still holds for a call is destroyed later and then leaves Python
  // alone.
  Registry released;
  released.swap(callables());
  released.clear();
  exiting = true;
  // A stack that a daemon thread still holds is never destroyed, and its segment would outlive
  // the process. Mappings stay valid after the name is gone.
  own_segments().remove_all();
  Py_RETURN_NONE;
}

PyMethodDef leave_python_record = {"velum_exit", leave_python, METH_NOARGS, nullptr};

/// How long `run` waits before it looks for signals and for the end of its connection.
constexpr std::chrono::milliseconds kRunSlice(50);

/// How many HoldInterpreter live on this thread.
thread_local int held_interpreter = 0;

/// The interpreter lock, given up while a call of a connection waits for the host (none to give
/// up on a thread that does not hold it, or that must keep it).
void* leave_interpreter() {
  return held_interpreter == 0 && PyGILState_Check() ? PyEval_SaveThread() : nullptr;
}
void enter_interpreter(void* state) {
  if (state) PyEval_RestoreThread(static_cast<PyThreadState*>(state));
}

}  // namespace

PyObject* make_weakref(PyObject* object, PyMethodDef* record) {
  if (!object) return nullptr;
  Reference capsule = Reference::adopt(PyCapsule_New(object, nullptr, nullptr));
  if (!capsule) throw PythonError();
  Reference callback = Reference::adopt(PyCFunction_NewEx(record, capsule.get(), nullptr));
  if (!callback) throw PythonError();
  PyObject* reference = PyWeakref_NewRef(object, callback.get());
  if (!reference) {
    PyErr_Clear();
    throw std::invalid_argument("Object not referenceable");
  }
  return reference;
}

PythonSlot::PythonSlot(Key key) : callable_(key.first), self_(key.second) {
  callable_ref_ = Reference::adopt(make_weakref(callable_, &erase_callable_record));
  self_ref_ = Reference::adopt(make_weakref(self_, &erase_self_record));
}

PythonSlot::~PythonSlot() {
  if (!python_usable()) {
    // The interpreter is gone or going: its objects must not be touched any more.
    self_ref_.release();
    callable_ref_.release();
    return;
  }
  PyGILState_STATE state = PyGILState_Ensure();
  self_ref_.reset();
  callable_ref_.reset();
  PyGILState_Release(state);
}

void PythonSlot::operator()() {
  if (!python_usable()) return;
  PyGILState_STATE state = PyGILState_Ensure();
  if (python_usable()) {
    Reference callable = Reference::borrow(PyWeakref_GetObject(callable_ref_.get()));
    Reference self = self_ref_ ? Reference::borrow(PyWeakref_GetObject(self_ref_.get())) : Reference();
    if (callable && callable.get() != Py_None && (!self_ref_ || (self && self.get() != Py_None))) {
      Reference result = Reference::adopt(self ? PyObject_CallOneArg(callable.get(), self.get())
                                               : PyObject_CallNoArgs(callable.get()));
    }
    self.reset();
    callable.reset();
    if (PyErr_Occurred()) PyErr_Print();
  }
  PyGILState_Release(state);
}

Vorn::Slot<void()>::Shared to_slot(PyObject* callable) {
  if (!PyCallable_Check(callable)) throw std::invalid_argument("Object not callable");
  // A bound method is made anew at each attribute access: its function and object are the key.
  const PythonSlot::Key key =
      Py_TYPE(callable) == &PyMethod_Type
          ? PythonSlot::Key(PyMethod_GET_FUNCTION(callable), PyMethod_GET_SELF(callable))
          : PythonSlot::Key(callable, nullptr);
  auto& index = callables().get<by_key>();
  auto found = index.find(boost::make_tuple(key.first, key.second));
  if (found != index.end()) return *found;
  boost::shared_ptr<PythonSlot> slot(new PythonSlot(key));
  callables().insert(slot);
  return slot;
}

void ConditionSlot::operator()() {
  std::lock_guard<std::mutex> lock(waiter_->mutex);
  waiter_->invoked = true;
  waiter_->condition.notify_one();
}

void run(Remote::Orrery& orrery, Remote::Measurement::Shared const& that) {
  // Only a connection can end under the wait; the host's in-process object cannot.
  auto const* proxy = dynamic_cast<Proxy::OrreryProxy const*>(&orrery);
  boost::shared_ptr<Proxy::Client> connection = proxy ? proxy->client() : nullptr;
  // A callback of this connection that waits here would hold up the very thread that delivers the
  // end it waits for: the wait, the outer run and every later callback would hang.
  if (connection && connection->delivers_callbacks_here())
    throw std::runtime_error(
        "Orrery.run cannot wait in a callback of its own connection: the end it waits for is delivered on "
        "this thread");

  auto waiter = boost::make_shared<Waiter>();
  Vorn::Slot<void()>::Shared slot(new ConditionSlot(waiter));
  std::unique_lock<std::mutex> lock(waiter->mutex);
  orrery.connect_end(slot, 0);
  orrery.start(that);
  // An invocation that came already waits for the mutex, which the wait releases: none is lost.
  std::string failure;
  PyThreadState* thread = PyEval_SaveThread();
  for (;;) {
    waiter->condition.wait_for(lock, kRunSlice, [&] { return waiter->invoked; });
    if (waiter->invoked) break;
    if (connection && !(failure = connection->failure()).empty()) break;
    lock.unlock();
    PyEval_RestoreThread(thread);
    if (PyErr_CheckSignals() != 0) {
      // Interrupted: nothing may stay connected. The signal's exception is what the caller sees.
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      try {
        orrery.disconnect_end(slot, 0);
      } catch (std::exception const&) {
      }
      PyErr_Restore(type, value, traceback);
      throw PythonError();
    }
    thread = PyEval_SaveThread();
    lock.lock();
  }
  lock.unlock();
  PyEval_RestoreThread(thread);
  if (!failure.empty()) throw std::runtime_error(failure);
  orrery.disconnect_end(slot, 0);
}

void report_error(std::string const& message) {
  if (!python_usable()) return;
  PyGILState_STATE state = PyGILState_Ensure();
  if (python_usable()) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);  // an exception pending on this thread stays pending
    set_error(PyExc_RuntimeError, message);
    PyErr_Print();
    PyErr_Restore(type, value, traceback);
  }
  PyGILState_Release(state);
}

HoldInterpreter::HoldInterpreter() { ++held_interpreter; }
HoldInterpreter::~HoldInterpreter() { --held_interpreter; }

Remote::Orrery* create_orrery(std::string const& host, void (*on_error)(std::string const&)) {
  Proxy::Client::Settings settings;
  settings.hooks.leave = &leave_interpreter;
  settings.hooks.enter = &enter_interpreter;
  std::unique_ptr<Proxy::OrreryProxy> proxy(new Proxy::OrreryProxy(host, on_error, settings));
  proxy->set_host(host);
  return proxy.release();
}

Remote::Orrery* bridge_orrery() {
  PyObject* bridge = PyDict_GetItemString(PyImport_GetModuleDict(), "bridge");
  if (!bridge) return nullptr;
  if (!PyModule_Check(bridge)) {
    PyErr_SetString(PyExc_TypeError, "The loaded 'bridge' is not a module");
    throw PythonError();
  }
  PyObject* get_adapter = PyDict_GetItemString(PyModule_GetDict(bridge), "get_adapter");
  if (!get_adapter || !PyCallable_Check(get_adapter)) {
    PyErr_SetString(PyExc_TypeError, "The module 'bridge' has no callable 'get_adapter'");
    throw PythonError();
  }
  // The capsule stays with its maker: only the object it points to is taken over.
  PyObject* capsule = PyObject_CallNoArgs(get_adapter);
  if (!capsule) throw PythonError();
  if (!PyCapsule_CheckExact(capsule) || PyCapsule_GetName(capsule) != nullptr) {
    Py_DECREF(capsule);
    PyErr_SetString(PyExc_ValueError, "bridge.get_adapter() must return a capsule without a name");
    throw PythonError();
  }
  void* orrery = PyCapsule_GetPointer(capsule, nullptr);
  if (!orrery) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_ValueError, "bridge.get_adapter() returned an empty capsule");
    throw PythonError();
  }
  return static_cast<Remote::Orrery*>(orrery);
}

void remove_at_exit(boost::shared_ptr<Vorn::SharedMemory> const& segment) { own_segments().add(segment); }

bool install_exit_hook() {
  Reference atexit = Reference::adopt(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Reference hook = Reference::adopt(PyCFunction_NewEx(&leave_python_record, nullptr, nullptr));
  if (!hook) return false;
  Reference done = Reference::adopt(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(done);
}

}  // namespace Velum
