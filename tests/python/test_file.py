"""File: VBF stack files written, appended and read through the library, and legacy .dbl files."""
import ctypes
import gc
import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import velum
from conftest import run_python

# Remote::Type code, numpy element type.
ELEMENT_TYPES = [
    (velum.UInt8, np.uint8), (velum.Int8, np.int8), (velum.UInt16, np.uint16), (velum.Int16, np.int16),
    (velum.UInt32, np.uint32), (velum.Int32, np.int32), (velum.Float32, np.float32), (velum.Float64, np.float64),
    (velum.ComplexFloat32, np.complex64), (velum.ComplexFloat64, np.complex128),
]

READ_PROTOTYPES = ("Wrong number or type of arguments for overloaded function 'File_read'.\n"
                   "  Possible C/C++ prototypes are:\n"
                   "    Remote::File::read(std::size_t,int) const\n"
                   "    Remote::File::read(std::size_t) const\n")
WRITE_PROTOTYPES = ("Wrong number or type of arguments for overloaded function 'File_write'.\n"
                    "  Possible C/C++ prototypes are:\n"
                    "    Remote::File::write(Remote::Stack::Shared,int)\n"
                    "    Remote::File::write(Remote::Stack::Shared)\n")


def filled_stack(code, dtype, sizes=(5, 4, 3)):
    stack = velum.Stack(code, list(sizes))
    array = stack.data()
    values = np.arange(array.size).reshape(array.shape)
    array[...] = (values - values * 1j) if np.issubdtype(dtype, np.complexfloating) else values.astype(dtype)
    stack.set_name("stack %d" % code)
    stack.set_labels(["x", "y", "z"])
    stack.set_lengths([1.0, 2.0, 3.0])
    return stack


def write_file(path, stacks, mode=velum.File.Write, description=None):
    f = velum.File(path, mode)
    if description is not None:
        f.set_description(description)
    for stack in stacks:
        f.write(stack)
    f.close()


def test_class_constants():
    import _velum
    assert (velum.File.Read, velum.File.Write, velum.File.Append) == (0, 1, 2)
    assert "Read" not in _velum.__all__


def test_every_type_written_appended_and_read(tmp_path):
    path = str(tmp_path / "all.vbf")
    stacks = [filled_stack(code, dtype) for code, dtype in ELEMENT_TYPES]
    write_file(path, stacks[:5], description="five and five")
    write_file(path, stacks[5:], mode=velum.File.Append)
    f = velum.File(path, velum.File.Read)
    assert f.number_of_stacks() == len(ELEMENT_TYPES)
    assert f.description() == "five and five"
    for index, ((code, dtype), original) in enumerate(zip(ELEMENT_TYPES, stacks)):
        stack = f.read(index)
        assert (stack.type(), stack.sizes(), stack.name()) == (code, [5, 4, 3], "stack %d" % code)
        assert stack.labels() == ["x", "y", "z"] and stack.lengths() == [1.0, 2.0, 3.0]
        assert stack.data().dtype == np.dtype(dtype)
        assert np.array_equal(stack.data(), original.data())


@pytest.mark.parametrize("level", [1, 9])
def test_compressed_files_are_read(tmp_path, level):
    import velum_test_bridge
    plain, packed = str(tmp_path / "plain.vbf"), str(tmp_path / "packed.vbf")
    stacks = [filled_stack(code, dtype, (64, 32)) for code, dtype in ELEMENT_TYPES]
    write_file(plain, stacks)
    velum_test_bridge.rewrite_vbf(plain, packed, level)
    assert os.path.getsize(packed) < os.path.getsize(plain)
    f = velum.File(packed, velum.File.Read)
    for index, original in enumerate(stacks):
        assert np.array_equal(f.read(index).data(), original.data())


def test_read_converts_to_a_type(tmp_path):
    path = str(tmp_path / "convert.vbf")
    write_file(path, [filled_stack(velum.Int16, np.int16), filled_stack(velum.Int16, np.int16)])
    f = velum.File(path, velum.File.Read)
    converted = f.read(1, velum.Float32)
    assert converted.type() == velum.Float32
    assert converted.data().dtype == np.float32
    assert f.read(1, 0).type() == velum.Int16 and f.read(1).type() == velum.Int16
    assert np.array_equal(converted.data(), f.read(1).data().astype(np.float32))


def test_write_converts_to_a_type(tmp_path):
    path = str(tmp_path / "convert.vbf")
    f = velum.File(path, velum.File.Write)
    f.write(filled_stack(velum.UInt8, np.uint8), velum.Float64)
    f.close()
    assert velum.File(path, velum.File.Read).read(0).type() == velum.Float64


def test_reads_are_independent_and_outlive_the_file(tmp_path):
    path = str(tmp_path / "one.vbf")
    write_file(path, [filled_stack(velum.UInt16, np.uint16)])
    f = velum.File(path, velum.File.Read)
    a, b = f.read(0), f.read(0)
    a.data()[0, 0, 0] = 999
    assert b.data()[0, 0, 0] == 0
    f.close()
    f.close()
    assert f.number_of_stacks() == 0
    with pytest.raises(RuntimeError, match=re.escape("Invalid stack index 0!")):
        f.read(0)
    assert a.data()[0, 0, 0] == 999
    del f
    gc.collect()
    assert a.sizes() == [5, 4, 3]


@pytest.mark.parametrize("level", [0, 1])
def test_large_stacks_are_read_into_a_segment(tmp_path, level):
    import velum_test_bridge
    path = str(tmp_path / "large.vbf")
    stack = velum.Stack(velum.UInt16, [1024, 600])
    stack.data()[...] = np.arange(600 * 1024, dtype=np.uint32).reshape(600, 1024) % 60000
    write_file(path, [stack])
    if level:
        velum_test_bridge.rewrite_vbf(path, path + ".z", level)
        path += ".z"
    read = velum.File(path, velum.File.Read).read(0)
    # The data were read into the segment that share() names; data() moves nothing.
    name = read.share()
    assert os.path.exists("/dev/shm/" + name)
    assert np.array_equal(read.data(), stack.data())
    assert read.share() == name


def test_write_through_an_array_reaches_the_file(tmp_path):
    path = str(tmp_path / "array.vbf")
    stack = velum.Stack(velum.Float32, [4, 3, 2])
    stack.data()[0, 0, 0] = 5
    write_file(path, [stack])
    assert velum.File(path, velum.File.Read).read(0).data()[0, 0, 0] == 5


def test_file_errors(tmp_path):
    path = str(tmp_path / "errors.vbf")
    with pytest.raises(RuntimeError, match="Could not open file!"):
        velum.File(str(tmp_path / "missing.vbf"), velum.File.Read)
    with pytest.raises(RuntimeError, match="Invalid file mode when opening file."):
        velum.File(path, 3)
    with pytest.raises(RuntimeError, match="^bad cast$"):
        velum.File(5, velum.File.Read)
    with pytest.raises(TypeError, match="new_File"):
        velum.File(path)
    with pytest.raises(TypeError, match="in method 'new_File', argument 2 of type 'Remote::File::Mode'"):
        velum.File(path, 1.0)
    with pytest.raises(TypeError):
        velum.File(path=path, mode=1)

    write_file(path, [filled_stack(velum.UInt8, np.uint8), filled_stack(velum.UInt8, np.uint8)])
    f = velum.File(path, velum.File.Read)
    for index in [2, 2**31, 2**32 - 1]:  # the index as given, also beyond the 31 bits of an int
        with pytest.raises(RuntimeError, match=re.escape("Invalid stack index %d!" % index)):
            f.read(index)
    for call, text in [(lambda: f.read(-1), READ_PROTOTYPES), (lambda: f.read(0, 1.5), READ_PROTOTYPES),
                       (lambda: f.read(), READ_PROTOTYPES), (lambda: f.write(5), WRITE_PROTOTYPES),
                       (lambda: f.write(velum.Stack(1, [1]), "x"), WRITE_PROTOTYPES)]:
        with pytest.raises(NotImplementedError) as raised:
            call()
        assert str(raised.value) == text
    with pytest.raises(RuntimeError, match="File not open for writing!"):
        f.write(velum.Stack(1, [1]))
    with pytest.raises(RuntimeError, match="Read-only handle specified in write function!"):
        f.set_description("x")
    with pytest.raises(TypeError, match="File_close takes no arguments"):
        f.close(1)

    w = velum.File(str(tmp_path / "written.vbf"), velum.File.Write)
    w.write(velum.Stack(1, [1]))
    with pytest.raises(RuntimeError, match="Header already written. Cannot set file description!"):
        w.set_description("late")
    with pytest.raises(RuntimeError, match="Stack argument is empty"):
        w.write(None)
    assert w.number_of_stacks() == 1
    w.close()


def test_description_bytes(tmp_path):
    path = str(tmp_path / "bytes.vbf")
    f = velum.File(path, velum.File.Write)
    f.set_description(b"caf\xe9")
    with pytest.raises(UnicodeDecodeError):
        f.description()
    f.close()


def test_unconstructed_file_is_refused():
    f = velum.File.__new__(velum.File)
    with pytest.raises(TypeError, match="in method 'File_description', argument 1 of type 'Remote::File const \\*'"):
        f.description()
    with pytest.raises(TypeError, match="argument 1 of type 'Remote::File \\*'"):
        f.close()


def vorn_library():
    import _velum
    with open("/proc/self/maps") as maps:
        for line in maps:
            if line.rstrip().endswith("libVornIo.so"):
                return ctypes.CDLL(line.split()[-1])
    raise RuntimeError("libVornIo.so is not loaded")


@pytest.mark.parametrize("as_float, dtype", [(1, np.float32), (0, np.float64)])
def test_dbl_files_read_as_one_stack(tmp_path, as_float, dtype):
    path = str(tmp_path / "legacy.dbl")
    sizes = (ctypes.c_int * 4)(4, 3, 2, 1)
    lengths = (ctypes.c_float * 4)(1, 2, 3, 4)
    values = np.arange(24, dtype=np.float64)
    assert vorn_library().vorn_dbl_write(path.encode(), sizes, lengths,
                                         values.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), as_float) == 1
    f = velum.File(path, velum.File.Read)
    assert f.number_of_stacks() == 1
    stack = f.read(0)
    array = stack.data()
    assert array.dtype == np.dtype(dtype)
    assert array.reshape(-1).tolist() == list(range(24))
    assert stack.number_of_elements() == 24



# Runs in a private mount namespace with a tmpfs of 256 KiB at argv[1]: fills it while writing and
# again before closing, then checks that the file holds the stacks whose write returned.
FULL_DISK = r"""
import os, sys
import numpy as np
import velum
folder = sys.argv[1]
path = os.path.join(folder, "full.vbf")
f = velum.File(path, velum.File.Write)
written = []
for i in range(100):
    stack = velum.Stack(velum.UInt8, [200, 200])
    stack.data()[...] = (np.arange(40000).reshape(stack.data().shape) + i) % 251
    try:
        f.write(stack)
    except RuntimeError as error:
        write_error = str(error)
        break
    written.append(stack.data().copy())
assert written and i < 100
try:
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as filler:
        while True:
            filler.write(b"f" * 4096)
except OSError:
    pass
try:
    f.close()
    close_error = None
except RuntimeError as error:
    close_error = str(error)
back = velum.File(path, velum.File.Read)
assert back.number_of_stacks() == len(written), (back.number_of_stacks(), len(written))
for index, values in enumerate(written):
    assert np.array_equal(back.read(index).data(), values)
print(repr(write_error))
print(repr(close_error))
"""


def test_full_disk_while_writing_and_closing(tmp_path):
    folder = tmp_path / "disk"
    folder.mkdir()
    script = tmp_path / "full_disk.py"
    script.write_text(FULL_DISK)
    if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
        pytest.skip("no private mount namespace")
    mount = 'mount -t tmpfs -o size=256k tmpfs "$1" || { echo no tmpfs; exit 0; }; exec "$2" "$3" "$1"'
    done = subprocess.run(["unshare", "-rm", "sh", "-c", mount, "sh", str(folder), sys.executable, str(script)],
                          capture_output=True, text=True, timeout=120)
    if done.stdout.strip() == "no tmpfs":
        pytest.skip("no tmpfs in a private mount namespace")
    assert done.returncode == 0, done.stderr
    write_error, close_error = done.stdout.splitlines()
    assert "Failed writing" in write_error and "No space left on device" in write_error
    assert close_error != "None" and "No space left on device" in close_error


# A child's script, given a path and a rank: writes a stack of that many axes of size 0 (no
# elements), which a VBF file cannot hold, then a small stack to the same file. Prints the refusal,
# the seconds and the growth of the peak resident memory (KiB) from before the stack was made until
# after the refusal, and what the file holds.
MANY_AXES = r"""
import json, resource, time
import velum
path, rank = %(path)r, %(rank)d
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.monotonic()
stack = velum.Stack(velum.UInt8, [0] * rank)
f = velum.File(path, velum.File.Write)
try:
    f.write(stack)
    error = None
except RuntimeError as refused:
    error = str(refused)
seconds = time.monotonic() - started
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
f.write(velum.Stack(velum.UInt8, [2, 3]))
f.close()
back = velum.File(path, velum.File.Read)
print(json.dumps([error, seconds, grown, back.number_of_stacks(), back.read(0).sizes()]))
"""


def test_a_stack_of_many_axes_is_refused_at_once(tmp_path):
    # One rank after the other: a writer that copies per-axis records of the whole rank takes
    # gigabytes at 10,000 axes already, and four times that at 20,000.
    for rank in (10000, 20000):
        path = str(tmp_path / ("axes_%d.vbf" % rank))
        result = run_python(MANY_AXES % {"path": path, "rank": rank})
        assert result.returncode == 0, result.stderr
        error, seconds, grown_kib, stacks, sizes = json.loads(result.stdout)
        assert error is not None and "Stack rank %d exceeds the 15 axes" % rank in error
        # Bounds far above a refusal that comes first (milliseconds, a few MB, also under the
        # sanitizers) and far below the copies it replaces (seconds and gigabytes).
        assert seconds < 5, seconds
        assert grown_kib < 200 * 1024, grown_kib
        assert (stacks, sizes) == (1, [2, 3])
