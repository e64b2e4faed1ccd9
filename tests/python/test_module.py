"""The module itself: import, contents, types, wrapper conventions and argument rules."""
import gc
import re

import pytest

import velum
from conftest import RESOURCE_COUNTERS, run_python

ALL = ["SWIG_PyInstanceMethod_New", "SHARED_PTR_DISOWN", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32",
       "Float32", "Float64", "ComplexFloat32", "ComplexFloat64", "Stack", "File", "Configuration", "Measurement",
       "Orrery"]

CONSTANTS = {"SHARED_PTR_DISOWN": 0, "Int8": 2, "UInt8": 1, "Int16": 8, "UInt16": 4, "Int32": 32, "UInt32": 16,
             "Float32": 64, "Float64": 128, "ComplexFloat32": 0x40000040, "ComplexFloat64": 0x40000080}

def uninitialised(cls):
    return cls.__new__(cls)


CLASSES = ["Stack", "File", "Configuration", "Measurement", "Orrery"]


def present(names):
    return [name for name in names if hasattr(velum, name)]


def test_import_starts_no_thread_and_opens_no_socket():
    code = RESOURCE_COUNTERS + """
before = tasks(), sockets()
import velum, _velum
print(before == (tasks(), sockets()))
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"


def test_all_lists_the_contents_in_order():
    import _velum
    assert _velum.__all__ == present(ALL)
    for name, value in CONSTANTS.items():
        assert getattr(_velum, name) == value


def test_instance_method_new_binds_a_callable():
    import _velum

    class Holder:
        method = _velum.SWIG_PyInstanceMethod_New(lambda self: self)

    holder = Holder()
    assert holder.method() is holder
    with pytest.raises(TypeError):
        _velum.SWIG_PyInstanceMethod_New()


@pytest.mark.parametrize("name", present(CLASSES))
def test_classes_are_named_after_the_module(name):
    cls = getattr(velum, name)
    assert cls.__module__ == "velum"
    assert cls.__name__ == name
    assert cls.__doc__ == "Remote::" + name
    assert type(cls).__name__ == "SwigPyObjectType"


# Each class's methods in the order of its method table.
METHOD_TABLES = {
    "Stack": ["name", "set_name", "description", "set_description", "number_of_elements", "type",
              "number_of_dimensions", "size", "sizes", "label", "set_label", "labels", "set_labels", "length",
              "set_length", "lengths", "set_lengths", "offset", "set_offset", "offsets", "set_offsets", "meta_data",
              "share", "data"],
    "File": ["description", "set_description", "number_of_stacks", "read", "write", "close"],
    "Configuration": ["name", "parameter", "set_parameter", "parameters", "set_parameters", "number_of_stacks",
                      "stack_names", "stack"],
    "Measurement": ["name", "number_of_configurations", "configuration_names", "active_configuration",
                    "configuration", "activate", "clone", "remove", "parameter", "set_parameter", "parameters",
                    "set_parameters", "number_of_stacks", "stack_names", "stack", "create_stack", "update",
                    "save_as"],
    "Orrery": ["host", "set_host", "version", "device_drivers", "parameter", "set_parameter", "parameters",
               "set_parameters", "measurement_names", "active_measurement", "measurement", "create_measurement",
               "open", "activate", "start", "pause", "stop", "close", "active_stack", "connect_begin",
               "disconnect_begin", "connect_end", "disconnect_end", "run"],
}


@pytest.mark.parametrize("name", present(CLASSES))
def test_method_tables_are_in_declaration_order(name):
    cls = getattr(velum, name)
    methods = [key for key, value in vars(cls).items() if callable(value) and not key.startswith("__")]
    assert methods == METHOD_TABLES[name]


@pytest.mark.parametrize("name", present(["Configuration", "Measurement"]))
def test_host_objects_cannot_be_constructed(name):
    with pytest.raises(TypeError, match=re.escape("Cannot create new instances of type 'velum.%s'" % name)):
        getattr(velum, name)()


def test_stack_repr_this_and_thisown():
    stack = velum.Stack(velum.UInt8, [2])
    assert re.fullmatch(r"<Swig Object of type 'boost::shared_ptr< Remote::Stack > \*' at 0x[0-9a-f]+>", repr(stack))
    assert stack.this is stack
    assert stack.thisown is True
    stack.thisown = 0
    assert stack.thisown is False
    stack.thisown = "yes"
    assert stack.thisown is True
    del stack.thisown  # changes nothing
    assert stack.thisown is True


def test_equality_compares_the_wrapped_pointers():
    a = velum.Stack(velum.UInt8, [2])
    b = velum.Stack(velum.UInt8, [2])
    assert a == a and not (a != a)
    assert a != b and not (a == b)
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    assert a != 5
    assert velum.Stack.__new__(velum.Stack) == velum.Stack.__new__(velum.Stack)


def test_class_attributes_cannot_be_added_or_replaced():
    with pytest.raises(AttributeError, match=re.escape("type 'velum.Stack' has no attribute 'extra'")):
        velum.Stack.extra = 1
    with pytest.raises(AttributeError, match=re.escape("cannot modify read-only attribute 'velum.Stack.name'")):
        velum.Stack.name = 1
    with pytest.raises(AttributeError):
        del velum.Stack.name
    stack = velum.Stack(velum.UInt8, [2])
    stack.extra = 1
    assert stack.extra == 1


def test_subclasses_are_accepted_as_the_object():
    class Mine(velum.Stack):
        pass

    mine = Mine(velum.Int16, [3])
    assert mine.sizes() == [3]
    assert mine.data().shape == (3,)


# (call, exception, message): the pinned argument rules of the wrappers.
ARGUMENT_ERRORS = [
    (lambda s: s.name(1), TypeError, "Stack_name takes no arguments"),
    (lambda s: s.sizes(1), TypeError, "Stack_sizes takes no arguments"),
    (lambda s: s.data(1), TypeError, "Stack_data takes no arguments"),
    (lambda s: s.name(to=1), TypeError, "takes no keyword arguments"),
    (lambda s: s.size(), TypeError, "Stack_size"),
    (lambda s: s.size(2147483648), TypeError, "in method 'Stack_size', argument 2 of type 'int'"),
    (lambda s: s.size(-2147483649), TypeError, "in method 'Stack_size', argument 2 of type 'int'"),
    (lambda s: s.size(1.0), TypeError, "in method 'Stack_size', argument 2 of type 'int'"),
    (lambda s: s.set_length(0, "1"), TypeError, "in method 'Stack_set_length', argument 3 of type 'double'"),
    (lambda s: s.set_length(0, 1 << 1100), TypeError, "in method 'Stack_set_length', argument 3 of type 'double'"),
    (lambda s: s.set_label(0.5, "x"), TypeError, "in method 'Stack_set_label', argument 2 of type 'int'"),
    (lambda s: velum.Stack.name(uninitialised(velum.Stack)), TypeError,
     "in method 'Stack_name', argument 1 of type 'Remote::Stack const *'"),
    (lambda s: velum.Stack.set_name(uninitialised(velum.Stack), "x"), TypeError,
     "in method 'Stack_set_name', argument 1 of type 'Remote::Stack *'"),
    (lambda s: velum.Stack(1.0, [1]), TypeError, "in method 'new_Stack', argument 1 of type 'Remote::Type'"),
    (lambda s: velum.Stack(1), TypeError, "new_Stack"),
    (lambda s: velum.Stack(type=1, sizes=[1]), TypeError, "keyword"),
    (lambda s: velum.Stack(3, [1]), RuntimeError, "Unsupported data type"),
    (lambda s: velum.Stack(velum.UInt8, (1, 2)), RuntimeError, "Unsupported value type"),
    (lambda s: velum.Stack(velum.UInt8, [-1]), RuntimeError, "bad cast"),
    (lambda s: s.set_labels(("a",)), RuntimeError, "Unsupported value type"),
    (lambda s: s.set_lengths([1, "x"]), RuntimeError, "bad cast"),
    (lambda s: s.set_name(5), RuntimeError, "bad cast"),
    (lambda s: s.set_name(1 << 64), RuntimeError, "Value conversion overflow"),
    (lambda s: s.set_name("\ud800"), UnicodeEncodeError, "surrogates not allowed"),
    (lambda s: s.size(5), RuntimeError, "Invalid axis specified!"),
    (lambda s: s.label(-1), RuntimeError, "Invalid axis specified!"),
    (lambda s: setattr(s, "shared_data_", 5), TypeError,
     "in method 'Stack_shared_data__set', argument 2 of type 'boost::shared_ptr< Vorn::SharedMemory > *'"),
    (lambda s: setattr(s, "shared_data_", None), TypeError,
     "in method 'Stack_shared_data__set', argument 2 of type 'boost::shared_ptr< Vorn::SharedMemory > *'"),
    (lambda s: delattr(s, "shared_data_"), TypeError,
     "in method 'Stack_shared_data__set', argument 2 of type 'boost::shared_ptr< Vorn::SharedMemory > *'"),
]


@pytest.mark.parametrize("call, exception, message", ARGUMENT_ERRORS)
def test_argument_errors(call, exception, message):
    stack = velum.Stack(velum.UInt8, [3, 4])
    with pytest.raises(exception) as raised:
        call(stack)
    assert message in str(raised.value)
    assert stack.sizes() == [3, 4] and stack.labels()[0] != "a"


def test_accepted_argument_forms():
    stack = velum.Stack(velum.Float32, [3, 4])
    assert stack.size(True) == 4
    stack.set_length(0, 1 << 40)
    assert stack.length(0) == 1099511627776.0
    stack.set_length(1, True)
    assert stack.length(1) == 1.0
    stack.set_name(b"bytes")
    assert stack.name() == "bytes"
    stack.set_name(None)
    assert stack.name() == ""
    stack.set_name("ab\x00cd")  # a NUL in a text value is data
    assert stack.name() == "ab\x00cd"


def test_an_object_that_was_never_constructed_is_refused():
    stack = uninitialised(velum.Stack)
    for call in (stack.name, stack.data, stack.sizes, lambda: stack.shared_data_,
                 lambda: setattr(stack, "shared_data_", velum.Stack(1, [1]).shared_data_)):
        with pytest.raises(TypeError, match="argument 1 of type"):
            call()
    assert "uninitialised" in repr(stack)
    stack.thisown = True  # its deallocation then fails to convert, which is reported, not a crash
    del stack
    gc.collect()


def test_an_unconstructed_object_can_be_constructed_later():
    stack = uninitialised(velum.Stack)
    stack.__init__(velum.UInt16, [5])
    assert stack.sizes() == [5]


def test_disowned_stack_is_not_released():
    stack = velum.Stack(velum.UInt8, [4])
    array = stack.data()
    name = stack.share()
    stack.thisown = False
    del stack, array
    gc.collect()
    import os
    segment = "/dev/shm/" + name.lstrip("/")
    assert os.path.exists(segment)
    os.unlink(segment)  # the stack stays alive for the rest of the process; its segment need not


def test_import_fails_without_numpy():
    result = run_python("import sys\nsys.modules['numpy'] = None\nimport _velum")
    assert result.returncode != 0
    assert "ImportError: numpy.core.multiarray failed to import" in result.stderr
