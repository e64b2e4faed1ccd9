#!/usr/bin/python3
"""velum_bench.py -- the Python module's benchmarks, each printed as a ratio to a baseline of the same run.

- first data() of a stack (its data move once into shared memory) / np.copyto of the same bytes (goal <= 2)
- second data() of a stack, at 1 MiB and at the full size (ratio about 1: no copy, no new mapping)
- File write and read of an array / tifffile and h5py writing and reading the same array
- round trip of Stack.name() on a host stack / a raw Python socket client sending the same requests
  (goal <= 1.5, and p99 < 5 ms); needs the simulated host, which this script starts on port 12345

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


def best_of(function, repeats):
    """The shortest of several timed runs of function(prepared), each with a freshly prepared argument."""
    times = []
    for _ in range(repeats):
        prepared = function.prepare() if hasattr(function, "prepare") else None
        start = time.perf_counter()
        function(prepared)
        times.append(time.perf_counter() - start)
        del prepared
        gc.collect()
    return min(times)


def report(name, impl, baseline, goal=None):
    ratio = impl / baseline
    verdict = "" if goal is None else ("  (goal <= %g: %s)" % (goal, "met" if ratio <= goal else "MISSED"))
    print("%-48s %10.3f ms / %10.3f ms = %6.2f%s" % (name, impl * 1e3, baseline * 1e3, ratio, verdict))
    return ratio


def bench_first_data():
    nbytes = size(512 * MIB, MIB)

    def first_data(stack):
        stack.data()

    first_data.prepare = lambda: velum.Stack(velum.UInt8, [nbytes])
    source = np.ones(nbytes, np.uint8)
    target = np.zeros(nbytes, np.uint8)
    impl = best_of(first_data, 3)
    baseline = best_of(lambda _: np.copyto(target, source), 3)
    report("first data() / np.copyto, %d MiB" % (nbytes // MIB), impl, baseline, 2)
    # The first data() copies into memory that is new to the process; so does this baseline.
    fresh = best_of(lambda _: np.copyto(np.empty(nbytes, np.uint8), source), 3)
    report("first data() / np.copyto into new memory, %d MiB" % (nbytes // MIB), impl, fresh)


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


if __name__ == "__main__":
    print("velum benchmarks%s" % (" (tiny)" if TINY else ""))
    bench_first_data()
    bench_second_data()
    bench_files()
    bench_round_trip()
