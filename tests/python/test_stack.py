"""Stack: a library stack's description and its data as numpy arrays over shared memory."""
import gc
import os

import numpy as np
import pytest

import velum

# Remote::Type code, numpy element type: one table for every array test.
ELEMENT_TYPES = [
    (velum.UInt8, np.uint8), (velum.Int8, np.int8), (velum.UInt16, np.uint16), (velum.Int16, np.int16),
    (velum.UInt32, np.uint32), (velum.Int32, np.int32), (velum.Float32, np.float32), (velum.Float64, np.float64),
    (velum.ComplexFloat32, np.complex64), (velum.ComplexFloat64, np.complex128),
]


def test_description_of_a_new_stack():
    stack = velum.Stack(velum.UInt8, [3, 4])
    assert (stack.type(), stack.sizes(), stack.number_of_dimensions(), stack.number_of_elements()) == (1, [3, 4], 2, 12)
    assert stack.size(1) == 4
    stack.set_labels(["x", "y", "ignored"])
    assert stack.labels() == ["x", "y"]
    stack.set_label(1, "why")
    assert stack.label(1) == "why"
    stack.set_lengths([1.5, 2.5])
    stack.set_offsets([-1, 0.25])
    assert stack.lengths() == [1.5, 2.5] and stack.offsets() == [-1.0, 0.25]
    stack.set_description("about")
    assert stack.description() == "about"
    assert isinstance(stack.meta_data(), dict)
    assert all(isinstance(key, bytes) and b":" not in key for key in stack.meta_data())


@pytest.mark.parametrize("code, dtype", ELEMENT_TYPES)
def test_data_is_a_view_of_the_right_type(code, dtype):
    stack = velum.Stack(code, [4, 3, 2])
    array = stack.data()
    assert array.dtype == np.dtype(dtype)
    assert array.shape == (2, 3, 4)
    assert array.flags.c_contiguous and array.flags.aligned and array.flags.writeable
    assert not array.flags.owndata
    assert array.base is stack
    array[1, 2, 3] = 7
    flat = stack.data().reshape(-1)
    assert flat[3 + 4 * 2 + 12 * 1] == 7


def test_data_is_shared_not_copied():
    stack = velum.Stack(velum.Float32, [4, 3, 2])
    first = stack.data()
    first[0, 0, 0] = 5
    second = stack.data()
    assert second[0, 0, 0] == 5
    assert first.ctypes.data == second.ctypes.data
    second[1, 1, 1] = 9
    assert first[1, 1, 1] == 9


def test_arrays_keep_their_stack_and_mapping_alive():
    stack = velum.Stack(velum.Int32, [1000])
    array = stack.data()
    array[:] = np.arange(1000)
    name = stack.share()
    del stack
    gc.collect()
    assert os.path.exists("/dev/shm/" + name.lstrip("/"))
    assert array.sum() == sum(range(1000))
    base = array.base
    del array, base
    gc.collect()
    assert not os.path.exists("/dev/shm/" + name.lstrip("/"))


def test_an_earlier_mapping_outlives_a_replaced_shared_data():
    stack = velum.Stack(velum.UInt16, [64])
    other = velum.Stack(velum.UInt16, [64])
    array = stack.data()
    other.data()
    stack.shared_data_ = other.shared_data_
    del other
    gc.collect()
    array[:] = 3  # still mapped: the stack keeps every mapping its arrays view
    assert stack.data().sum() == 3 * 64


def test_shared_data_handles():
    a = velum.Stack(velum.UInt8, [8])
    b = velum.Stack(velum.UInt8, [8])
    a.data()[:] = 1
    first, second = a.shared_data_, a.shared_data_
    assert first is not second
    assert repr(first).startswith("<Swig Object of type 'boost::shared_ptr< Vorn::SharedMemory > *' at 0x")
    b.shared_data_ = first
    del a
    gc.collect()
    b.shared_data_ = second  # the handles own their copies: still valid after their stack is gone
    assert b.data()[0] == 0  # b's own data: data() maps b's segment again


def test_the_stack_behind_an_array_changes_with_it():
    stack = velum.Stack(velum.Float64, [2, 2])
    stack.data()[:] = [[1, 2], [3, 4]]
    assert stack.data().tolist() == [[1, 2], [3, 4]]


def segment_path(name):
    return "/dev/shm/" + name.lstrip("/")


@pytest.mark.parametrize("side, from_the_start", [(1024, True), (16, False)])
def test_large_stacks_live_in_a_segment_from_the_start(side, from_the_start):
    stack = velum.Stack(velum.UInt16, [side, side])
    # share() names the segment the data already live in: the first data() moves nothing.
    name = stack.share()
    assert os.path.exists(segment_path(name))
    array = stack.data()
    assert stack.share() == name
    assert not array.any()
    array[-1, -1] = 7
    assert stack.data()[-1, -1] == 7
    del stack, array
    gc.collect()
    assert not os.path.exists(segment_path(name))
