// velum.i -- the interface of the Python module _velum: runtime adjustments, argument and result
// rules shared by every class, the call guard, and the classes (one file each).
%module velum

%begin %{
// The wrappers are generated code: keep the project's warning flags quiet about it.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wcast-function-type"
%}

%{
#define PY_ARRAY_UNIQUE_SYMBOL velum_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cxxabi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "python/Velum.h"
#include "client/ForcedUnwind.h"
#include "client/ProxyAdapter.h"
#include "client/ProxyValues.h"
%}

// ---------------------------------------------------------------------------------------------
// Runtime adjustments. They sit between SWIG's runtime and the wrappers, so they see the runtime
// and the wrappers see them.
// ---------------------------------------------------------------------------------------------
%header %{
// An overloaded operation that no signature fits raises NotImplementedError (with SWIG's text
// listing the prototypes), not TypeError. An error raised before the dispatch (keyword arguments
// given to a constructor) stays as it is.
[[maybe_unused]] static void velum_overload_error(const char* message) {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_NotImplementedError, message);
}
#define SWIG_Python_RaiseOrModifyTypeError velum_overload_error

// Deleting an attribute reaches the setter with no value. "thisown" then stays as it is; every
// other property gets a conversion failure of its argument (None, which no setter accepts).
static int velum_setter_closure(PyObject* object, PyObject* value, void* closure) {
  if (!value) {
    if (closure && reinterpret_cast<SwigPyGetSet*>(closure)->set == SwigPyObject_own) return 0;
    value = Py_None;
  }
  return SwigPyBuiltin_SetterClosure(object, value, closure);
}
#define SwigPyBuiltin_SetterClosure velum_setter_closure

// An object made by a class's __new__ without its constructor carries this record instead of no
// record at all: no conversion accepts it (every use is the argument-1 TypeError), its repr works,
// and a constructor run later replaces it.
static swig_type_info velum_uninitialised_record = {"_p_velum_uninitialised", "uninitialised object", 0, 0, 0, 0};

static PyObject* velum_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* object = PyType_GenericNew(type, args, kwargs);
  if (object) reinterpret_cast<SwigPyObject*>(object)->ty = &velum_uninitialised_record;
  return object;
}

static PyObject* velum_instance_method_new(PyObject*, PyObject* args) {
  PyObject* function = nullptr;
  if (!PyArg_UnpackTuple(args, "SWIG_PyInstanceMethod_New", 1, 1, &function)) return nullptr;
  return PyInstanceMethod_New(function);
}
%}

%native(SWIG_PyInstanceMethod_New) velum_instance_method_new;

// Each method documents its declared signature.
%feature("autodoc", "1");

// ---------------------------------------------------------------------------------------------
// The call guard: every std::exception becomes RuntimeError with its text; a conversion that set
// a Python exception of its own returns with it.
// ---------------------------------------------------------------------------------------------
%{
// Runs the statement; false, with the Python exception set, when it threw. The forced unwinding
// of a thread that the interpreter ends at its exit passes through (its stack is left clean).
template <class Statement>
VORN_RETHROWS_FORCED_UNWIND static bool velum_guarded(Statement&& statement) {
  try {
    statement();
    return true;
  } catch (abi::__forced_unwind&) {
    Proxy::forget_stack_poison();
    throw;
  } catch (Velum::PythonError const&) {
  } catch (std::exception const& e) {
    Velum::set_error(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Unknown exception");
  }
  return false;
}
%}

%define VELUM_GUARD(statement)
  if (!velum_guarded([&]() { statement; })) SWIG_fail;
%enddef

%exception {
  VELUM_GUARD($action)
}

// A path goes to the operating system as C text, which ends at a NUL: such a text would name
// another file. It is refused before anything is opened or sent.
%define VELUM_FILE_PATH(OPERATION, ARGUMENT)
%exception OPERATION {
  VELUM_GUARD(Velum::check_path(*ARGUMENT); $action)
}
%enddef

// ---------------------------------------------------------------------------------------------
// Arguments and results.
// ---------------------------------------------------------------------------------------------
%include <boost_shared_ptr.i>

%define VELUM_ARGUMENT_ERROR(code)
  SWIG_exception_fail(code, "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'")
%enddef

%define VELUM_INT_TYPE(TYPE)
%typemap(in) TYPE (int value) {
  if (!Velum::int_argument($input, value)) VELUM_ARGUMENT_ERROR(SWIG_TypeError);
  $1 = static_cast<TYPE>(value);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_INT32) TYPE {
  int value;
  $1 = Velum::int_argument($input, value);
}
%enddef
VELUM_INT_TYPE(int)

%typemap(in) std::size_t (std::size_t value, bool negative) {
  if (!Velum::size_argument($input, value, negative)) VELUM_ARGUMENT_ERROR(negative ? SWIG_OverflowError : SWIG_TypeError);
  $1 = value;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_SIZE) std::size_t {
  std::size_t value;
  bool negative;
  $1 = Velum::size_argument($input, value, negative);
}
%typemap(out) std::size_t "$result = PyLong_FromUnsignedLongLong($1);"

%typemap(in) double (double value) {
  if (!Velum::double_argument($input, value)) VELUM_ARGUMENT_ERROR(SWIG_TypeError);
  $1 = value;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_DOUBLE) double {
  double value;
  $1 = Velum::double_argument($input, value);
}

%typemap(in) bool (bool value) {
  if (!Velum::bool_argument($input, value)) VELUM_ARGUMENT_ERROR(SWIG_TypeError);
  $1 = value;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_BOOL) bool {
  bool value;
  $1 = Velum::bool_argument($input, value);
}

// Texts, vectors and JSON values pass through a JSON value, inside the call guard.
%typemap(in) std::string const& (std::string text) {
  VELUM_GUARD(text = Velum::to_value($input).as<std::string>())
  $1 = &text;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) std::string const& {
  $1 = Velum::is_text_argument($input);
}

%define VELUM_VECTOR_ARGUMENT(TYPE)
%typemap(in) TYPE const& ($*1_ltype values) {
  VELUM_GUARD(Json::Value value = Velum::to_value($input); values = Proxy::result_as<$*1_ltype>(value))
  $1 = &values;
}
%enddef
VELUM_VECTOR_ARGUMENT(std::vector< std::string >)
VELUM_VECTOR_ARGUMENT(std::vector< double >)
VELUM_VECTOR_ARGUMENT(std::vector< std::size_t >)

%typemap(in) Json::Value const& (Json::Value value) {
  VELUM_GUARD(value = Velum::to_value($input))
  $1 = &value;
}
%typemap(in) Json::Object const& (Json::Object object) {
  VELUM_GUARD(object = Velum::to_object($input))
  $1 = &object;
}

%define VELUM_JSON_RESULT(TYPE, CONVERT)
%typemap(out) TYPE {
  VELUM_GUARD($result = CONVERT)
  if (!$result) SWIG_fail;
}
%enddef
VELUM_JSON_RESULT(std::string, Velum::to_python(Json::Value($1)))
VELUM_JSON_RESULT(std::vector< std::string >, Velum::to_python(Json::Value($1)))
VELUM_JSON_RESULT(std::vector< double >, Velum::to_python(Json::Value($1)))
VELUM_JSON_RESULT(std::vector< std::size_t >, Velum::to_python(Json::Value($1)))
VELUM_JSON_RESULT(Json::Value, Velum::to_python($1))
VELUM_JSON_RESULT(Json::Object, Velum::to_dict($1))

// The Python object itself, for operations that need it (the base of a stack's array).
%typemap(in, numinputs=0) PyObject* VELUM_SELF "$1 = self;"

// A handle argument must name an object: None passes the overload check but is refused here,
// before anything is sent or written. The destructor gives up the interpreter lock while the
// object goes: dropping a host object's last proxy can wait for a callback that needs the lock.
%define VELUM_NOT_EMPTY(NAME)
  if (!$1) SWIG_exception_fail(SWIG_RuntimeError, #NAME " argument is empty");
%enddef
%define VELUM_REMOTE_OBJECT(NAME)
%typemap(check) Remote::NAME::Shared {
  VELUM_NOT_EMPTY(NAME)
}
%exception Remote::NAME::~NAME {
  PyThreadState* velum_thread = PyEval_SaveThread();
  $action
  PyEval_RestoreThread(velum_thread);
}
%enddef

// A host object argument must also come from the connection of the object it is given to: on
// another connection its key names another object, or none. In-process objects have none.
%define VELUM_HOST_ARGUMENT(NAME)
%typemap(check) Remote::NAME::Shared {
  VELUM_NOT_EMPTY(NAME)
  VELUM_GUARD(Proxy::check_connection(Proxy::connection_of(*arg1), $1, #NAME))
}
%enddef

// ---------------------------------------------------------------------------------------------
// The classes.
// ---------------------------------------------------------------------------------------------
%include "Stack.i"
%include "File.i"
%include "Configuration.i"
%include "Measurement.i"
%include "Orrery.i"


%wrapper %{
// Deallocation of a Stack first drops the mappings that its arrays view.
static destructor velum_stack_dealloc_base = nullptr;
static void velum_stack_dealloc(PyObject* object) {
  Velum::release_mappings(object);
  velum_stack_dealloc_base(object);
}

// The destructor of shared_data_ handles, called by the runtime when a handle that owns its copy
// dies.
static PyObject* velum_delete_mapping_handle(PyObject*, PyObject* handle) {
  SwigPyObject* object = reinterpret_cast<SwigPyObject*>(handle);
  delete reinterpret_cast<boost::shared_ptr<Vorn::SharedMemory>*>(object->ptr);
  object->ptr = nullptr;
  Py_RETURN_NONE;
}
static PyMethodDef velum_delete_mapping_handle_def = {"delete_mapping_handle", velum_delete_mapping_handle, METH_O,
                                                      nullptr};
static SwigPyClientData velum_mapping_handle_data = {};

static bool velum_init_types(PyObject* module) {
  static const char* const classes[] = {"Stack", "File", "Configuration", "Measurement", "Orrery"};
  for (const char* name : classes) {
    PyObject* type = PyObject_GetAttrString(module, name);
    if (!type) {
      PyErr_Clear();
      continue;
    }
    PyTypeObject* type_object = reinterpret_cast<PyTypeObject*>(type);
    type_object->tp_new = velum_new;
    // Unhashable: equality compares the wrapped pointers, which is no basis for a hash.
    type_object->tp_hash = PyObject_HashNotImplemented;
    if (PyDict_SetItemString(type_object->tp_dict, "__hash__", Py_None) < 0) return false;
    PyType_Modified(type_object);
    if (std::string(name) == "Stack") {
      velum_stack_dealloc_base = type_object->tp_dealloc;
      type_object->tp_dealloc = velum_stack_dealloc;
    }
    Py_DECREF(type);
  }
  velum_mapping_handle_data.destroy = PyCFunction_NewEx(&velum_delete_mapping_handle_def, nullptr, nullptr);
  if (!velum_mapping_handle_data.destroy) return false;
  SWIGTYPE_p_boost__shared_ptrT_Vorn__SharedMemory_t->clientdata = &velum_mapping_handle_data;
  return true;
}
%}

%init %{
  import_array();
  if (!velum_init_types(m) || !Velum::install_exit_hook()) return nullptr;
%}
