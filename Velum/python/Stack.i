// Stack.i -- the class Stack: an image stack of the library or of the host behind Remote::Stack.
%{
#include "VornRemoteStack.h"
#include "VornSharedMemory.h"
#include "VornStacks.h"

// The handle read from shared_data_ owns a copy of the stack's shared pointer, so it stays valid
// after its stack is gone; the record's clientdata destroys that copy (set up at import).
static boost::shared_ptr<Vorn::SharedMemory>* Remote_Stack_shared_data__get(Remote::Stack* stack) {
  return new boost::shared_ptr<Vorn::SharedMemory>(stack->shared_data_);
}
static void Remote_Stack_shared_data__set(Remote::Stack* stack, boost::shared_ptr<Vorn::SharedMemory>* mapping) {
  stack->shared_data_ = *mapping;
}
%}

%shared_ptr(Remote::Stack)
VELUM_REMOTE_OBJECT(Stack)
// Constructed through Remote::get_stack, never directly.
%feature("notabstract") Remote::Stack;

VELUM_INT_TYPE(Remote::Type)

%typemap(in) boost::shared_ptr< Vorn::SharedMemory >* (void* pointer = 0) {
  if ($input == Py_None || !SWIG_IsOK(SWIG_ConvertPtr($input, &pointer, $1_descriptor, 0)) || !pointer) {
    VELUM_ARGUMENT_ERROR(SWIG_TypeError);
  }
  $1 = reinterpret_cast<$1_ltype>(pointer);
}
%typemap(out) boost::shared_ptr< Vorn::SharedMemory >* {
  $result = SwigPyObject_New($1, $1_descriptor, SWIG_POINTER_OWN);
}

namespace Remote {

// The values are the library's element type codes (VornStacks.h); the module's constants are
// compiled from that header's enumeration.
enum Type {
  Int8 = VORN_DT_INT8,
  UInt8 = VORN_DT_UINT8,
  Int16 = VORN_DT_INT16,
  UInt16 = VORN_DT_UINT16,
  Int32 = VORN_DT_INT32,
  UInt32 = VORN_DT_UINT32,
  Float32 = VORN_DT_SINGLE,
  Float64 = VORN_DT_DOUBLE,
  ComplexFloat32 = VORN_DT_COMPLEX | VORN_DT_SINGLE,
  ComplexFloat64 = VORN_DT_COMPLEX | VORN_DT_DOUBLE
};

%feature("docstring") Stack "Remote::Stack";

struct Stack {
  typedef boost::shared_ptr< Stack > Shared;

  virtual ~Stack();
  virtual std::string name() const = 0;
  virtual void set_name(std::string const& to) = 0;
  virtual std::string description() const = 0;
  virtual void set_description(std::string const& to) = 0;
  virtual std::size_t number_of_elements() const = 0;
  virtual int type() const = 0;
  virtual std::size_t number_of_dimensions() const = 0;
  virtual std::size_t size(int dimension) const = 0;
  virtual std::vector< std::size_t > sizes() const = 0;
  virtual std::string label(int dimension) const = 0;
  virtual void set_label(int dimension, std::string const& to) = 0;
  virtual std::vector< std::string > labels() const = 0;
  virtual void set_labels(std::vector< std::string > const& to) = 0;
  virtual double length(int dimension) const = 0;
  virtual void set_length(int dimension, double to) = 0;
  virtual std::vector< double > lengths() const = 0;
  virtual void set_lengths(std::vector< double > const& to) = 0;
  virtual double offset(int dimension) const = 0;
  virtual void set_offset(int dimension, double to) = 0;
  virtual std::vector< double > offsets() const = 0;
  virtual void set_offsets(std::vector< double > const& to) = 0;
  virtual Json::Object meta_data() const = 0;
  virtual std::string share() const = 0;
};

%extend Stack {
  // A stack made for a script keeps large data in shared memory from the start: data() moves nothing.
  Stack(Remote::Type type, std::vector< std::size_t > const& sizes) {
    return Remote::get_stack(type, sizes, VStackPlacement::shared_when_large);
  }

  /// The stack's data as a numpy array over its shared memory, the Python Stack as its base.
  PyObject* data(PyObject* VELUM_SELF) {
    const Proxy::Data data = Velum::stack_data(*$self);
    Velum::keep_mapping(VELUM_SELF, $self->shared_data_);
    PyObject* array = Velum::to_numpy(VELUM_SELF, data);
    if (!array) throw Velum::PythonError();
    return array;
  }

  boost::shared_ptr< Vorn::SharedMemory >* shared_data_;
}

}  // namespace Remote
