// Velum.cpp -- conversions between Python objects and JSON values, argument rules, stack arrays.
#define PY_ARRAY_UNIQUE_SYMBOL velum_ARRAY_API
#define NO_IMPORT_ARRAY
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include "python/Velum.h"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "VornStacks.h"
#include "client/ProxyAdapter.h"
#include "client/ProxyValues.h"

namespace Velum {

namespace {

/// One level of nesting of a conversion: Python's own recursion limit refuses values nested too
/// deeply (RecursionError), so neither direction can exhaust the thread's stack.
class Nesting {
 public:
  explicit Nesting(const char* where) {
    if (Py_EnterRecursiveCall(where)) throw PythonError();
  }
  ~Nesting() { Py_LeaveRecursiveCall(); }
  Nesting(Nesting const&) = delete;
  Nesting& operator=(Nesting const&) = delete;
};

/// All the bytes: a NUL in a text value or a member name is data (paths and segment names holding
/// one are refused where they are used), so keys that differ after a NUL stay apart.
std::string text_of_bytes(PyObject* bytes) {
  return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

}  // namespace

// Identity tests come first because bool is a subclass of int: checked after PyLong_Check, True
// and False would turn into the integers 1 and 0.
Json::Value to_value(PyObject* object) {
  if (object == Py_None) return Json::Value();
  if (object == Py_True) return Json::Value(true);
  if (object == Py_False) return Json::Value(false);
  if (PyLong_Check(object)) {
    int overflow = 0;
    // `overflow` is set, with no Python exception, for an int outside the long long range. A -1
    // result together with a pending exception is the only other failure.
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0) throw std::invalid_argument("Value conversion overflow");
    if (number == -1 && PyErr_Occurred()) throw PythonError();
    return Json::Value(number);
  }
  // PyFloat_Check also accepts float subclasses, and the macro reads the stored double without
  // calling any method of the object.
  if (PyFloat_Check(object)) return Json::Value(PyFloat_AS_DOUBLE(object));
  if (PyBytes_Check(object)) return Json::Value(text_of_bytes(object));
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    // Fails with an exception set for a str holding a lone surrogate, which has no UTF-8 form.
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (!utf8) throw PythonError();
    return Json::Value(std::string(utf8, static_cast<std::size_t>(size)));
  }
  // Only lists and list subclasses become arrays. A tuple or a set falls through to to_object,
  // which refuses it.
  if (PyList_Check(object)) return Json::Value(to_array(object));
  return Json::Value(to_object(object));
}

Json::Array to_array(PyObject* list) {
  // The guard lives for the whole loop, so each nested list or dict adds one level to the
  // interpreter's recursion count.
  Nesting nesting(" while converting a list");
  Json::Array array;
  const Py_ssize_t size = PyList_GET_SIZE(list);
  for (Py_ssize_t i = 0; i < size; ++i) array.push_back(to_value(PyList_GET_ITEM(list, i)));
  return array;
}

Json::Object to_object(PyObject* object) {
  // The type test comes before the Nesting guard, so a refused object never enters a recursion
  // level.
  if (!PyDict_Check(object)) throw std::invalid_argument("Unsupported value type");
  Nesting nesting(" while converting a dict");
  Json::Object members;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(object, &position, &key, &value)) {
    if (!PyBytes_Check(key)) throw std::invalid_argument("Dict keys must be bytes");
    // Assignment by name means two keys with equal bytes, such as equal bytes-subclass instances,
    // end up as a single member.
    members[text_of_bytes(key)] = to_value(value);
  }
  return members;
}

PyObject* PythonConverter::operator()(Json::Null const&) const { Py_RETURN_NONE; }
PyObject* PythonConverter::operator()(bool flag) const { return PyBool_FromLong(flag); }
PyObject* PythonConverter::operator()(std::int64_t number) const { return PyLong_FromLongLong(number); }
PyObject* PythonConverter::operator()(double number) const { return PyFloat_FromDouble(number); }
PyObject* PythonConverter::operator()(std::string const& text) const {
  // With "strict", text that came from a bytes value holding non-UTF-8 bytes gives null with
  // UnicodeDecodeError set.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}
PyObject* PythonConverter::operator()(Json::Array const& array) const { return to_list(array); }
PyObject* PythonConverter::operator()(Json::Map const& object) const { return to_dict(object); }

// Json::visit calls the PythonConverter overload that matches the kind the value holds.
PyObject* to_python(Json::Value const& value) { return Json::visit(PythonConverter(), value); }

PyObject* to_list(Json::Array const& array) {
  Nesting nesting(" while converting an array");
  // Held in a Reference so that every early return drops the partly built list.
  Reference list = Reference::adopt(PyList_New(0));
  if (!list) return nullptr;
  for (Json::Value const& element : array) {
    Reference item = Reference::adopt(to_python(element));
    // PyList_Append takes its own reference to the item, so `item` may drop its reference
    // afterwards. On failure the exception set by to_python or by the append stays pending.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* to_dict(Json::Object const& object) {
  Reference dict = Reference::adopt(PyDict_New());
  // The recursion guard is in add_members, so to_dict and the empty-name merge each count one
  // level.
  if (!dict || !add_members(object, dict.get())) return nullptr;
  return dict.release();
}

bool add_members(Json::Object const& object, PyObject* dict) {
  Nesting nesting(" while converting an object");
  for (auto const& member : object) {
    std::string const& name = member.first;
    if (name.empty()) {
      // The content of an element in the library's tree convention: merged beside its attributes.
      if (!add_members(member.second.as<Json::Map>(), dict)) return false;
      continue;
    }
    const std::size_t colon = name.find(':');
    // Keeps the bytes after the first colon. For example, "ns:width" becomes b"width", "a:b:c"
    // becomes b"b:c", "size" stays b"size", and ":" becomes the empty key b"".
    const std::size_t start = colon == std::string::npos ? 0 : colon + 1;
    Reference key = Reference::adopt(
        PyBytes_FromStringAndSize(name.data() + start, static_cast<Py_ssize_t>(name.size() - start)));
    if (!key) return false;
    Reference value = Reference::adopt(to_python(member.second));
    if (!value || PyDict_SetItem(dict, key.get(), value.get()) < 0) return false;
  }
  return true;
}

bool int_argument(PyObject* object, int& value) {
  if (!PyLong_Check(object)) return false;
  int overflow = 0;
  const long number = PyLong_AsLongAndOverflow(object, &overflow);
  // long is 64 bits on Linux, so the explicit int bounds are what refuse values such as 2**31,
  // which becomes 2147483648 and exceeds INT_MAX.
  if (overflow != 0 || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

bool size_argument(PyObject* object, std::size_t& value, bool& negative) {
  negative = false;
  if (!PyLong_Check(object)) return false;
  int overflow = 0;
  const long number = PyLong_AsLongAndOverflow(object, &overflow);
  if (overflow != 0) return false;
  // Worked cases: -5 and -2147483648 set `negative`. -2147483649 and any int too large for long
  // return false with `negative` still false. 4294967295 is accepted and 4294967296 is refused.
  if (number < 0) {
    negative = number >= std::numeric_limits<int>::min();
    return false;
  }
  if (number > 4294967295L) return false;
  value = static_cast<std::size_t>(number);
  return true;
}

bool double_argument(PyObject* object, double& value) {
  if (PyFloat_Check(object)) {
    value = PyFloat_AS_DOUBLE(object);
    return true;
  }
  if (!PyLong_Check(object)) return false;
  // May round: 2**53 + 1 becomes 9007199254740992.0. Only values beyond the double range fail.
  const double number = PyLong_AsDouble(object);
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // too large for a double: refused like any other unfit argument
    return false;
  }
  value = number;
  return true;
}

bool bool_argument(PyObject* object, bool& value) {
  // Identity tests, so 1, 0 and objects that merely convert to bool are refused.
  if (object != Py_True && object != Py_False) return false;
  value = object == Py_True;
  return true;
}

bool is_text_argument(PyObject* object) {
  // None is accepted before the str test because a text parameter may be omitted as None.
  if (object == Py_None) return true;
  if (!PyUnicode_Check(object)) return false;
  if (PyUnicode_AsUTF8AndSize(object, nullptr)) return true;
  PyErr_Clear();  // a lone surrogate: no UTF-8 form, so the text signature does not match
  return false;
}

void set_error(PyObject* type, std::string const& text) {
  Reference message = Reference::adopt(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  // PyErr_SetObject takes its own reference, so `message` can be released when this function
  // returns.
  if (message) PyErr_SetObject(type, message.get());  // else MemoryError is set
}

void check_path(std::string const& path) {
  // find scans the full std::string length, so a NUL in the middle of the path is found too.
  if (path.find('\0') != std::string::npos) throw std::invalid_argument("Path holds a NUL character");
}

// ---------------------------------------------------------------------------
// Stack data.
// ---------------------------------------------------------------------------

namespace {

struct ElementType {
  // The Remote::Type code, the matching numpy type number, and the size of one element in bytes.
  int code;
  int numpy;
  std::size_t size;
};

template <class T>
constexpr ElementType element_of(int numpy) {
  return {vorn_dt_code<T>::value, numpy, sizeof(T)};
}

// The two 32-bit integer types are NPY_INT/NPY_UINT: NPY_LONG is 64 bits wide on Linux.
constexpr ElementType element_types[] = {
    element_of<vorn_uint8>(NPY_UBYTE),
    element_of<vorn_int8>(NPY_BYTE),
    element_of<vorn_uint16>(NPY_USHORT),
    element_of<vorn_int16>(NPY_SHORT),
    element_of<vorn_uint32>(NPY_UINT),
    element_of<vorn_int32>(NPY_INT),
    element_of<vorn_single>(NPY_FLOAT),
    element_of<vorn_double>(NPY_DOUBLE),
    element_of<vorn_cplx<vorn_single>>(NPY_CFLOAT),
    element_of<vorn_cplx<vorn_double>>(NPY_CDOUBLE),
};

// Linear search over the ten entries. An unknown code throws, and both stack_data and numpy_type
// pass that exception on.
ElementType const& element_type(int code) {
  for (ElementType const& type : element_types) {
    if (type.code == code) return type;
  }
  throw std::invalid_argument("Unsupported stack type");
}

/// The segment name without the leading "/" that POSIX names may carry.
std::string bare_name(std::string const& name) {
  // For example, "/seg" becomes "seg", "seg" stays "seg", and "/" becomes the empty string.
  return !name.empty() && name[0] == '/' ? name.substr(1) : name;
}

/// Bytes that the stack's data take, or throws when the count overflows 64 bits.
std::uint64_t data_bytes(std::vector<std::size_t> const& sizes, std::size_t element_size) {
  // Starting from the element size makes an empty `sizes` give one element, which matches the 0-d
  // array that to_numpy builds. Any zero size gives 0 bytes.
  std::uint64_t bytes = element_size;
  for (std::size_t size : sizes) {
    // For example, 8-byte elements with sizes {1000, 1000} give 8,000,000 bytes.
    // __builtin_mul_overflow returns true when the product does not fit in 64 bits.
    if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(size), &bytes)) {
      throw std::length_error("Shared memory segment too small for the stack");
    }
  }
  return bytes;
}

/// A library stack's own mapping of its segment: mapping the segment again would cost a fault per
/// page on first use, and the stack's own mapping was made with its pages in place. Empty for
/// any other stack.
boost::shared_ptr<Vorn::SharedMemory> own_mapping(Remote::Stack& stack) {
  const auto* own = dynamic_cast<Remote::StackObject*>(&stack);
  // Each dynamic_cast yields null on a mismatch, so any other kind of stack ends with an empty
  // pointer.
  const auto* imp = own ? dynamic_cast<const VStackImp*>(own->stack_.get()) : nullptr;
  return imp ? imp->get_shared_memory() : boost::shared_ptr<Vorn::SharedMemory>();
}

std::unordered_map<PyObject*, std::vector<boost::shared_ptr<Vorn::SharedMemory>>>& kept_mappings() {
  // A function-local static, built on first use and reached only under the interpreter lock.
  static std::unordered_map<PyObject*, std::vector<boost::shared_ptr<Vorn::SharedMemory>>> mappings;
  return mappings;
}

}  // namespace

Proxy::Data stack_data(Remote::Stack& stack) {
  Proxy::Data data;
  data.type = stack.type();
  const std::vector<std::uint64_t> sizes = stack.sizes();
  data.sizes.assign(sizes.begin(), sizes.end());
  const std::string name = stack.share();

  boost::shared_ptr<Vorn::SharedMemory> mapping = stack.shared_data_;
  // Tried in order: the mapping already cached on the stack, then the library stack's own mapping,
  // then a newly opened mapping. A candidate is used only if its id equals the share name without
  // the leading "/".
  if (!mapping || bare_name(name) != mapping->id()) mapping = own_mapping(stack);
  if (!mapping || bare_name(name) != mapping->id()) mapping.reset(new Vorn::SharedMemory(name));
  // A stack of the library made its segment in this process; a host stack's is the host's.
  if (!dynamic_cast<Proxy::StackProxy*>(&stack)) remove_at_exit(mapping);

  const ElementType* type = nullptr;
  try {
    type = &element_type(data.type);
  } catch (std::invalid_argument const&) {
    // The mapping is stored even on this failure, so a later call finds it in shared_data_ and
    // does not reopen the segment.
    stack.shared_data_ = mapping;
    throw;
  }
  if (data_bytes(data.sizes, type->size) > mapping->size()) {
    // Thrown before the store, so shared_data_ keeps whatever mapping it held before.
    throw std::length_error("Shared memory segment too small for the stack");
  }
  stack.shared_data_ = mapping;
  // The pointer stays valid only while some owner keeps this mapping, either shared_data_ or
  // keep_mapping.
  data.data = mapping->data();
  return data;
}

void remove_own_segment_at_exit(Remote::Stack& stack) {
  if (const boost::shared_ptr<Vorn::SharedMemory> segment = own_mapping(stack)) remove_at_exit(segment);
}

int numpy_type(int type) { return element_type(type).numpy; }

PyObject* to_numpy(PyObject* stack, Proxy::Data const& data) {
  const int type = numpy_type(data.type);
  // Reversed so that the first size varies fastest in C order. For example, sizes {640, 480} give
  // shape (480, 640).
  std::vector<npy_intp> shape(data.sizes.rbegin(), data.sizes.rend());
  for (std::size_t size : data.sizes) {
    // npy_intp is signed, so a larger size would become a negative dimension.
    if (size > static_cast<std::size_t>(std::numeric_limits<npy_intp>::max())) {
      PyErr_SetString(PyExc_ValueError, "array is too big");
      return nullptr;
    }
  }
  // Null strides with NPY_ARRAY_CARRAY make numpy compute contiguous, writeable strides. numpy
  // does not own `data`, so the base object is what keeps it alive.
  Reference array = Reference::adopt(PyArray_New(&PyArray_Type, static_cast<int>(shape.size()),
                                                 shape.empty() ? nullptr : shape.data(), type, nullptr,
                                                 data.data, 0, NPY_ARRAY_CARRAY, nullptr));
  if (!array) return nullptr;
  // PyArray_SetBaseObject steals a reference to `stack`, including when it fails, so a new
  // reference is taken first. On failure `array` drops the array.
  Py_INCREF(stack);
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), stack) < 0) return nullptr;
  return array.release();
}

void keep_mapping(PyObject* owner, boost::shared_ptr<Vorn::SharedMemory> const& mapping) {
  // operator[] creates an empty list for an owner seen for the first time.
  auto& kept = kept_mappings()[owner];
  // shared_ptr equality compares the mapping objects, so each mapping is kept only once per owner.
  if (std::find(kept.begin(), kept.end(), mapping) == kept.end()) kept.push_back(mapping);
}

void release_mappings(PyObject* owner) {
  auto& mappings = kept_mappings();
  auto found = mappings.find(owner);
  if (found == mappings.end()) return;
  std::vector<boost::shared_ptr<Vorn::SharedMemory>> released;
  // Swapped out so the mappings are destroyed when `released` goes out of scope, after the entry
  // has left the map rather than inside its erase.
  released.swap(found->second);
  mappings.erase(found);
}

}  // namespace Velum
