// velum_test_bridge.cpp -- a test stand-in for the host's in-process module "bridge": get_adapter()
// hands out a Remote::Orrery that lives in this process and needs no socket.
#include <Python.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "VBFFile.h"
#include "VornStacks.h"
#include "client/RemoteInterfaces.h"

namespace {

// Shared by every Counted object on any thread; atomic so that objects created on one thread and
// destroyed on another still leave an exact count.
std::atomic<int> live_objects{0};

/// Counts the objects of this module that are alive, so tests can see them released.
struct Counted {
  // Both the default and the copy constructor count, so copies made through a Remote interface
  // show in objects_alive too; assignment needs no hook because it neither creates nor destroys an
  // object.
  Counted() { ++live_objects; }
  Counted(Counted const&) { ++live_objects; }
  ~Counted() { --live_objects; }
};

// Uses the whole path as one top-level key, so "a/b" is stored under the single key "a/b". An
// empty path throws before the tree is touched, so no entry with an empty key is ever created.
Json::Value& path_in(Json::Object& tree, std::string const& path) {
  if (path.empty()) throw std::runtime_error("Empty parameter path");
  return tree[path];
}

// One configuration held in memory, with one fixed UInt16 stack of sizes {8, 4}; stack lookups
// accept only index 0 or the name "Bridge stack" and throw a runtime_error for anything else.
class Configuration : public Remote::Configuration, Counted {
 public:
  explicit Configuration(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  Json::Value parameter(std::string const& at) const override { return parameters_.at(at); }
  void set_parameter(std::string const& at, Json::Value const& value) override {
    path_in(parameters_, at) = value;
  }
  Json::Object parameters() const override { return parameters_; }
  void set_parameters(Json::Object const& parameters) override { parameters_ = parameters; }
  std::size_t number_of_stacks() const override { return 1; }
  std::vector<std::string> stack_names() const override { return {"Bridge stack"}; }
  Remote::Stack::Shared stack(std::size_t index) const override {
    if (index != 0) throw std::runtime_error("Invalid stack index");
    return stack_;
  }
  Remote::Stack::Shared stack(std::string const& name) const override {
    if (name != "Bridge stack") throw std::runtime_error("No stack named '" + name + "'");
    return stack_;
  }

 private:
  std::string name_;
  Json::Object parameters_;
  // Each Configuration, including each clone, builds its own stack when it is constructed; the
  // same stack object is then returned on every lookup.
  Remote::Stack::Shared stack_{Remote::get_stack(Remote::UInt16, {8, 4})};
};

// Keeps one Configuration and forwards every parameter and stack call to it, so a measurement and
// its configuration always show the same parameters.
class Measurement : public Remote::Measurement, Counted {
 public:
  std::string name() const override { return "Bridge measurement"; }
  int number_of_configurations() const override { return 1; }
  std::vector<std::string> configuration_names() const override { return {configuration_->name()}; }
  Remote::Configuration::Shared active_configuration() const override { return configuration_; }
  Remote::Configuration::Shared configuration(int index) const override {
    if (index != 0) throw std::runtime_error("Invalid configuration index");
    return configuration_;
  }
  Remote::Configuration::Shared configuration(std::string const& name) const override {
    if (name != configuration_->name()) throw std::runtime_error("No configuration named '" + name + "'");
    return configuration_;
  }
  // activate and remove only reject a null configuration; they change nothing.
  void activate(Remote::Configuration::Shared that) override { check(that); }
  // Ignores the argument apart from the null check and returns a new, empty Configuration named
  // "Clone". The clone is not kept, so configuration_names still lists one name.
  Remote::Configuration::Shared clone(Remote::Configuration::Shared that) override {
    check(that);
    return Remote::Configuration::Shared(new Configuration("Clone"));
  }
  void remove(Remote::Configuration::Shared that) override { check(that); }
  Json::Value parameter(std::string const& at) const override { return configuration_->parameter(at); }
  void set_parameter(std::string const& at, Json::Value const& value) override {
    configuration_->set_parameter(at, value);
  }
  Json::Object parameters() const override { return configuration_->parameters(); }
  void set_parameters(Json::Object const& parameters) override { configuration_->set_parameters(parameters); }
  std::size_t number_of_stacks() const override { return 1; }
  std::vector<std::string> stack_names() const override { return configuration_->stack_names(); }
  Remote::Stack::Shared stack(std::size_t index) const override { return configuration_->stack(index); }
  Remote::Stack::Shared stack(std::string const& name) const override { return configuration_->stack(name); }
  // The int is cast straight to Remote::Type. The new stack is handed to the caller and is not
  // kept by the measurement.
  Remote::Stack::Shared create_stack(int type, std::vector<std::size_t> const& sizes) override {
    return Remote::Stack::Shared(Remote::get_stack(static_cast<Remote::Type>(type), sizes));
  }
  // update and save_as accept any call and do nothing.
  void update() override {}
  void save_as(std::string const&, bool) override {}

 private:
  static void check(Remote::Configuration::Shared const& that) {
    if (!that) throw std::runtime_error("Empty configuration");
  }
  // Each Measurement owns its own configuration, shared with every caller that asks for it.
  Remote::Configuration::Shared configuration_{new Configuration("Bridge configuration")};
};

/// The application: parameters in memory, one measurement, and a host thread that invokes the
/// begin slots at start and the end slots shortly after.
class Orrery : public Remote::Orrery, Counted {
 public:
  // Sets the host name through the Remote::Orrery base before any call reaches this object.
  Orrery() { set_host("bridge"); }
  // Joins every thread that start created, so destruction waits until each run has called its end
  // slots, about 50 ms after its start. Destroying a joinable std::thread would terminate the
  // process.
  ~Orrery() override {
    for (std::thread& thread : threads_) thread.join();
  }

  std::string version() const override { return "bridge 1.0"; }
  Json::Object device_drivers() const override {
    Json::Object drivers;
    drivers["ome:Camera"] = Json::Value(std::string("simulated"));
    return drivers;
  }
  // An empty path returns the whole tree as one value; any other path is read as a single
  // top-level key, as path_in writes it.
  Json::Value parameter(std::string const& path) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return path.empty() ? Json::Value(parameters_) : parameters_.at(path);
  }
  void set_parameter(std::string const& path, Json::Value const& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    path_in(parameters_, path) = value;
  }
  Json::Object parameters() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return parameters_;
  }
  void set_parameters(Json::Object const& parameters) override {
    std::lock_guard<std::mutex> lock(mutex_);
    parameters_ = parameters;
  }
  // Only the one built-in measurement is known; any other name yields an empty shared pointer.
  std::vector<std::string> measurement_names() const override { return {measurement_->name()}; }
  Remote::Measurement::Shared active_measurement() const override { return measurement_; }
  Remote::Measurement::Shared measurement(std::string const& name) const override {
    return name == measurement_->name() ? measurement_ : Remote::Measurement::Shared();
  }
  // Returns a new Measurement on each call without keeping it, so measurement_names and
  // active_measurement do not change.
  Remote::Measurement::Shared create_measurement() override {
    return Remote::Measurement::Shared(new Measurement);
  }
  Remote::Measurement::Shared open(std::string const&) override { return Remote::Measurement::Shared(); }
  void activate(Remote::Measurement::Shared that) override { check(that); }
  // Copies both slot lists under the lock, then runs them on a new thread without holding it. A
  // connect or disconnect made after start therefore does not affect that run. The copied shared
  // pointers keep each slot alive until the thread finishes.
  void start(Remote::Measurement::Shared that) override {
    check(that);
    std::vector<Vorn::Slot<void()>::Shared> begin, end;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      begin = begin_;
      end = end_;
    }
    threads_.emplace_back([begin, end] {
      for (auto const& slot : begin) (*slot)();
      // The gap lets a test observe the state between the begin and the end notifications.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (auto const& slot : end) (*slot)();
    });
  }
  // pause, stop and close only reject a null measurement.
  void pause(Remote::Measurement::Shared that) override { check(that); }
  void stop(Remote::Measurement::Shared that) override { check(that); }
  void close(Remote::Measurement::Shared that) override { check(that); }
  // This is the single stack of the built-in measurement's configuration, the same object on every
  // call.
  Remote::Stack::Shared active_stack() const override { return measurement_->stack(0); }
  // The int argument is ignored, so slots run in the order they were connected.
  void connect_begin(Vorn::Slot<void()>::Shared to, int) override { add(begin_, to); }
  void disconnect_begin(Vorn::Slot<void()>::Shared to, int) override { remove(begin_, to); }
  void connect_end(Vorn::Slot<void()>::Shared to, int) override { add(end_, to); }
  void disconnect_end(Vorn::Slot<void()>::Shared to, int) override { remove(end_, to); }

 private:
  static void check(Remote::Measurement::Shared const& that) {
    if (!that) throw std::runtime_error("Empty measurement");
  }
  // Duplicates are kept: a slot connected twice runs twice per start.
  void add(std::vector<Vorn::Slot<void()>::Shared>& slots, Vorn::Slot<void()>::Shared const& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots.push_back(slot);
  }
  // Erases every entry whose shared pointer equals the slot, so one disconnect also removes every
  // duplicate.
  void remove(std::vector<Vorn::Slot<void()>::Shared>& slots, Vorn::Slot<void()>::Shared const& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = slots.begin(); it != slots.end();) it = *it == slot ? slots.erase(it) : it + 1;
  }

  // Guards parameters_, begin_ and end_; it is mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  Json::Object parameters_;
  Remote::Measurement::Shared measurement_{new Measurement};
  std::vector<Vorn::Slot<void()>::Shared> begin_, end_;
  std::vector<std::thread> threads_;
};

// The capsule has no name and no destructor, so releasing the capsule does not delete the Orrery.
PyObject* get_adapter(PyObject*, PyObject*) { return PyCapsule_New(new Orrery, nullptr, nullptr); }
PyObject* objects_alive(PyObject*, PyObject*) { return PyLong_FromLong(live_objects.load()); }

/// rewrite_vbf(source, target, level, type=0): rewrites every stack of a VBF file, zlib-compressed
/// at `level` (0: stored) and stored as element type `type` (0: unchanged), so tests can read files
/// that the module itself does not write.
PyObject* rewrite_vbf(PyObject*, PyObject* args) {
  // "ssi|i" requires two strings and the level. The type is optional and stays 0 when it is
  // omitted.
  const char* source = nullptr;
  const char* target = nullptr;
  int level = 0;
  int type = 0;
  if (!PyArg_ParseTuple(args, "ssi|i:rewrite_vbf", &source, &target, &level, &type)) return nullptr;
  try {
    VBFFile input(VPropstring(source, VPropstring::utf8), VFile::mode_read);
    VBFFile output(VPropstring(target, VPropstring::utf8), VFile::mode_write);
    // A positive level selects compression method 1 at that level; any other level selects method
    // 0. For example, level 6 gives (1, 6) and level 0 gives (0, 0).
    output->set_compression(level > 0 ? 1 : 0, level);
    // Reads each stack in turn and writes it with the requested type, where 0 keeps the element
    // type of the source.
    for (int i = 0; i < input->get_num_stacks(); ++i) output->write(input->read(i, 0).get(), type);
    output->close();
  } catch (std::exception const& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The all-null entry marks the end of the table for the interpreter.
PyMethodDef methods[] = {
    {"rewrite_vbf", rewrite_vbf, METH_VARARGS, "Rewrites a VBF file, compressed and converted."},
    {"get_adapter", get_adapter, METH_NOARGS, "A new in-process Remote::Orrery in an unnamed capsule."},
    {"objects_alive", objects_alive, METH_NOARGS, "How many objects of this module are alive."},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 declares that the module keeps its state in globals and cannot be re-initialised
// per interpreter.
PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "velum_test_bridge", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The init function must be named after the module "velum_test_bridge" for import to find it.
PyMODINIT_FUNC PyInit_velum_test_bridge() { return PyModule_Create(&module); }
