#!/usr/bin/python3
"""velum_bench.py -- the Python module's benchmarks, each printed as a ratio to a baseline of the same run.

- read a stored 128 MiB stack into numpy, File.read(0).data() / np.fromfile of the same bytes (goal <= 1.5)
- write one from numpy: make the Stack, fill data(), File.write, close / ndarray.tofile (goal <= 2.0)
  (both with the files in one folder: VORN_BENCH_DIR, else the system's temporary folder)
- first data() of a 512 MiB stack / np.copyto into new memory (goal <= 1.2); making the stack as well
- data() of a stack already in a segment, at 512 MiB / at 1 MiB (about 1: no copy, no new mapping)
- File write and read of an array / tifffile and h5py writing and reading the same array
- round trip of Stack.name() on a host stack / a raw Python socket client sending the same requests
  (goal <= 1.5, and p99 < 5 ms); needs the simulated host, which this script starts on port 12345
The memory benchmarks run a second time in a child process without transparent huge pages, so that
numpy's baselines use 4 KiB pages as the library's shared memory does.

Run: PYTHONPATH=build/release/python /usr/bin/python3 bench/velum_bench.py   (VORN_BENCH_TINY=1: tiny sizes)
"""
import gc
import json
import os
import socket
import statistics
import sys
import tempfile
import time

import numpy as np

import velum

TINY = bool(os.environ.get("VORN_BENCH_TINY"))
MIB = 1 << 20
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def size(full, tiny):
    return tiny if TINY else full


def timed(function):
    """One run of function(prepared), with a freshly prepared argument; what it returns is released
    after the clock stops."""
    prepared = function.prepare() if hasattr(function, "prepare") else None
    start = time.perf_counter()
    result = function(prepared)
    elapsed = time.perf_counter() - start
    del prepared, result
    gc.collect()
    return elapsed


def best_of(function, repeats):
    """The shortest of several timed runs of function(prepared), each with a freshly prepared argument."""
    return min(timed(function) for _ in range(repeats))


def best_of_pair(impl, baseline, repeats):
    """The shortest runs of both, taken in turns so that a change of the machine's load hits both alike."""
    times = [(timed(impl), timed(baseline)) for _ in range(repeats)]
    return min(t[0] for t in times), min(t[1] for t in times)


def report(name, impl, baseline, goal=None):
    ratio = impl / baseline
    verdict = "" if goal is None else ("  (goal <= %g: %s)" % (goal, "met" if ratio <= goal else "MISSED"))
    print("%-48s %10.3f ms / %10.3f ms = %6.2f%s" % (name, impl * 1e3, baseline * 1e3, ratio, verdict))
    return ratio


def bench_numpy_io():
    """A stored stack read into numpy and a stack written from numpy, against numpy's own file I/O of
    the same bytes in the same folder."""
    nbytes = size(128 * MIB, 2 * MIB)
    sizes = [1024, nbytes // 2048]  # uint16
    source = (np.arange(nbytes // 2, dtype=np.uint32) % 65521).astype(np.uint16).reshape(sizes[::-1])
    with tempfile.TemporaryDirectory(dir=os.environ.get("VORN_BENCH_DIR")) as folder:
        vbf, raw = os.path.join(folder, "a.vbf"), os.path.join(folder, "a.raw")

        def write_stack(_):
            stack = velum.Stack(velum.UInt16, sizes)
            stack.data()[...] = source
            f = velum.File(vbf, velum.File.Write)
            f.write(stack)
            f.close()
            return stack

        def read_stack(_):
            f = velum.File(vbf, velum.File.Read)
            array = f.read(0).data()
            f.close()
            return array

        write, tofile = best_of_pair(write_stack, lambda _: source.tofile(raw), 5)
        read, fromfile = best_of_pair(read_stack, lambda _: np.fromfile(raw, np.uint16), 5)
        if not np.array_equal(read_stack(None), source):
            print("File read(0).data() read other values")
        mib = nbytes // MIB
        report("File read(0).data() %d MiB / np.fromfile" % mib, read, fromfile, 1.5)
        report("Stack, fill data(), write %d MiB / tofile" % mib, write, tofile, 2.0)


def bench_first_data():
    nbytes = size(512 * MIB, 4 * MIB)
    source = np.ones(nbytes, np.uint8)

    def first_data(stack):
        return stack.data()

    def made_and_first_data(_):
        return velum.Stack(velum.UInt8, [nbytes]).data()

    first_data.prepare = lambda: velum.Stack(velum.UInt8, [nbytes])
    # The first data() gives numpy memory that the stack filled; the least numpy pays for that is
    # a copy into memory new to the process.
    impl, fresh = best_of_pair(first_data, lambda _: np.copyto(np.empty(nbytes, np.uint8), source), 3)
    report("first data() %d MiB / np.copyto into new memory" % (nbytes // MIB), impl, fresh, 1.2)
    made = best_of(made_and_first_data, 3)
    report("Stack() and first data() / np.copyto into new memory", made, fresh)
    first_data.prepare = lambda: velum.Stack(velum.UInt8, [2 * MIB])
    report("first data() %d MiB / at 2 MiB" % (nbytes // MIB), impl, best_of(first_data, 3))


def bench_second_data():
    for nbytes in (MIB, size(512 * MIB, 2 * MIB)):
        stack = velum.Stack(velum.UInt8, [nbytes])
        stack.data()
        repeats = 2000
        start = time.perf_counter()
        for _ in range(repeats):
            stack.data()
        per_call = (time.perf_counter() - start) / repeats
        if nbytes == MIB:
            small = per_call
        else:
            report("second data() %d MiB / at 1 MiB" % (nbytes // MIB), per_call, small)


def bench_files():
    nbytes = size(256 * MIB, MIB)
    if not hasattr(velum, "File"):
        print("File benchmarks skipped: the module has no File")
        return
    import h5py
    import tifffile
    sizes = [1024, nbytes // (1024 * 2)]
    stack = velum.Stack(velum.UInt16, sizes)
    array = stack.data()
    array[...] = np.arange(array.size, dtype=np.uint16).reshape(array.shape)
    with tempfile.TemporaryDirectory() as folder:
        vbf, tif, h5 = (os.path.join(folder, name) for name in ("a.vbf", "a.tif", "a.h5"))

        def write_vbf(_):
            f = velum.File(vbf, velum.File.Write)
            f.write(stack)
            f.close()

        def read_vbf(_):
            f = velum.File(vbf, velum.File.Read)
            f.read(0)
            f.close()

        def read_vbf_array(_):
            f = velum.File(vbf, velum.File.Read)
            f.read(0).data()
            f.close()

        def write_h5(_):
            with h5py.File(h5, "w") as f:
                f.create_dataset("a", data=array)

        def read_h5(_):
            with h5py.File(h5, "r") as f:
                f["a"][...]

        vbf_write = best_of(write_vbf, 3)
        vbf_read = best_of(read_vbf, 3)
        vbf_read_array = best_of(read_vbf_array, 3)
        tif_write = best_of(lambda _: tifffile.imwrite(tif, array), 3)
        h5_write = best_of(write_h5, 3)
        tif_read = best_of(lambda _: tifffile.imread(tif), 3)
        h5_read = best_of(read_h5, 3)
        mib = nbytes // MIB
        report("File write %d MiB / tifffile.imwrite" % mib, vbf_write, tif_write)
        report("File write %d MiB / h5py write" % mib, vbf_write, h5_write)
        report("File read %d MiB / tifffile.imread" % mib, vbf_read, tif_read)
        report("File read %d MiB / h5py read" % mib, vbf_read, h5_read)
        report("File read + data() %d MiB / tifffile.imread" % mib, vbf_read_array, tif_read)
        report("File read + data() %d MiB / h5py read" % mib, vbf_read_array, h5_read)


class RawClient:
    """The baseline: a plain socket client that writes each request and reads its reply."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", 12345))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.decoder = json.JSONDecoder()
        self.buffer = ""
        self.next_id = 0

    def call(self, method, *params):
        request = {"id": self.next_id, "method": method, "params": list(params)}
        self.next_id += 1
        self.sock.sendall(json.dumps(request, separators=(",", ":"), sort_keys=True).encode())
        while True:
            try:
                reply, end = self.decoder.raw_decode(self.buffer)
                self.buffer = self.buffer[end:]
                return reply["result"]
            except ValueError:
                self.buffer += self.sock.recv(65536).decode()


def timed_calls(call, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return times


def bench_round_trip():
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
    from orrery_harness import SimProcess
    count = size(10000, 100)
    with SimProcess("--port", "12345"):
        stack = velum.Orrery().active_stack()
        raw = RawClient()
        key = raw.call("Orrery.active_stack", 0)
        # Interleaved blocks, so that a change of the machine's load hits both sides alike.
        impl, baseline = [], []
        for _ in range(10):
            impl += timed_calls(stack.name, count // 10)
            baseline += timed_calls(lambda: raw.call("Stack.name", key), count // 10)
        report("%d x Stack.name() / raw socket client" % count, sum(impl), sum(baseline), 1.5)
        p99 = statistics.quantiles(impl, n=100)[98]
        print("%-48s %10.3f ms  (goal < 5 ms: %s)" % ("Stack.name() p99", p99 * 1e3, "met" if p99 < 5e-3 else "MISSED"))
        del stack  # the connection closes with its last proxy, before the host goes
        gc.collect()


def without_huge_pages():
    """This process and its children get no transparent huge pages (prctl PR_SET_THP_DISABLE)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(41, 1, 0, 0, 0) == 0


if __name__ == "__main__":
    if os.environ.get("VORN_BENCH_SMALL_PAGES"):
        print("\nwith 4 KiB pages only (no transparent huge pages in this process)%s" % (" (tiny)" if TINY else ""))
        if not without_huge_pages():
            print("skipped: transparent huge pages cannot be turned off here")
            sys.exit(0)
        bench_numpy_io()
        bench_first_data()
        sys.exit(0)
    print("velum benchmarks%s" % (" (tiny)" if TINY else ""))
    bench_numpy_io()
    bench_first_data()
    bench_second_data()
    bench_files()
    bench_round_trip()
    sys.stdout.flush()
    import subprocess
    subprocess.run([sys.executable, os.path.abspath(__file__)], env=dict(os.environ, VORN_BENCH_SMALL_PAGES="1"),
                   check=True)
