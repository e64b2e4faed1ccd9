"""The module under faults: a host that dies or closes, calls and run while other threads work,
Ctrl-C, the interpreter's exit, many connections made and dropped, slot ids, full shared memory,
NUL in names, and segments at exit."""
import gc
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import velum
from conftest import (PRIVATE_HOST, RESOURCE_COUNTERS, SOURCE_DIR, connection_of, in_thread, record_python_stderr,
                      requests_of, run_python, sent, wait_for)


def eventually(condition):
    """Whether condition() comes to hold. The bound only ends a test that fails: children start
    slowly under the sanitizers on a busy machine."""
    return wait_for(condition, timeout=120)


def test_a_host_killed_mid_call_fails_that_call_and_every_later_one_at_once(private_sim):
    host = private_sim()
    orrery = velum.Orrery(PRIVATE_HOST)
    host.control("fault", method="Orrery.version", action="no_reply")
    thread, outcome = in_thread(orrery.version)
    assert eventually(lambda: requests_of(host, "Orrery.version"))
    killed = time.monotonic()
    host.process.kill()
    thread.join(30)
    assert time.monotonic() - killed < 2  # not the reply time-out of 60 s
    assert isinstance(outcome[0], RuntimeError) and str(outcome[0]).startswith("Connection lost: ")
    started = time.monotonic()
    with pytest.raises(RuntimeError, match="^Connection lost: "):
        orrery.active_measurement()
    assert time.monotonic() - started < 2


def test_a_call_waiting_for_the_host_lets_other_threads_run(orrery, sim):
    sim.control("fault", method="Orrery.version", action="no_reply")
    thread, outcome = in_thread(orrery.version)
    # This thread needs the interpreter lock to see the request arrive while the call waits.
    assert eventually(lambda: requests_of(sim, "Orrery.version"))
    assert thread.is_alive() and not outcome
    conn, request = requests_of(sim, "Orrery.version")[0]
    sim.control("push", text='{"id":%d,"result":"answered"}' % request["id"], conn=conn)
    thread.join(30)
    assert outcome == ["returned"]


def test_run_survives_another_connection_closing(private_sim, monkeypatch):
    python_stderr = record_python_stderr(monkeypatch)
    host = private_sim("--measurement-time", "-1")  # measurements never end by themselves
    mine, other = velum.Orrery(PRIVATE_HOST), velum.Orrery(PRIVATE_HOST)
    my_conn, other_conn = connection_of(host, mine), connection_of(host, other)
    thread, outcome = in_thread(mine.run, mine.active_measurement())
    assert eventually(lambda: requests_of(host, "Orrery.start"))
    host.control("disconnect", conn=other_conn)
    with pytest.raises(RuntimeError):
        other.version()
    assert eventually(lambda: "RuntimeError: " in python_stderr.text())  # the end of the other is reported
    assert thread.is_alive() and not outcome  # still waiting for its own end
    host.control("fire", event="end", conn=my_conn)
    thread.join(30)
    assert outcome == ["returned"]


def test_run_ends_when_its_own_host_closes_the_connection(private_sim, monkeypatch):
    python_stderr = record_python_stderr(monkeypatch)
    host = private_sim("--measurement-time", "-1")
    orrery = velum.Orrery(PRIVATE_HOST)
    thread, outcome = in_thread(orrery.run, orrery.active_measurement())
    assert eventually(lambda: requests_of(host, "Orrery.start"))
    host.control("disconnect")
    thread.join(30)
    assert isinstance(outcome[0], RuntimeError) and str(outcome[0]) == "Connection lost: End of file"
    # and the end is reported on standard error as well
    assert eventually(lambda: "RuntimeError: End of file" in python_stderr.text())


@pytest.mark.parametrize("text", ['{"method":"bogus","params":1}', '{"method":"call"}', '{"params":5}'])
def test_an_invalid_notification_does_not_end_run(private_sim, monkeypatch, text):
    python_stderr = record_python_stderr(monkeypatch)
    host = private_sim("--measurement-time", "-1")
    orrery = velum.Orrery(PRIVATE_HOST)
    conn = connection_of(host, orrery)
    thread, outcome = in_thread(orrery.run, orrery.active_measurement())
    assert eventually(lambda: requests_of(host, "Orrery.start"))
    host.control("push", text=text, conn=conn)
    assert eventually(lambda: "RuntimeError: Invalid notification: " + text in python_stderr.text())
    assert thread.is_alive() and not outcome
    host.control("fire", event="end", conn=conn)
    thread.join(30)
    assert outcome == ["returned"]


INTERRUPTED_RUN = """
import velum
orrery = velum.Orrery(%r)
try:
    orrery.run(orrery.active_measurement())
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def test_ctrl_c_interrupts_run_and_disconnects_its_slot(private_sim):
    host = private_sim("--measurement-time", "-1")
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_RUN % PRIVATE_HOST], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert eventually(lambda: requests_of(host, "Orrery.start"))  # the child has started
        interrupted = time.monotonic()
        child.send_signal(signal.SIGINT)
        answered = select.select([child.stdout], [], [], 30)[0]
        assert answered and time.monotonic() - interrupted < 2
        line = child.stdout.readline()
        _, errors = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert line == "interrupted\n" and child.returncode == 0, errors
    connected = [params for _, params in ((c, r["params"]) for c, r in requests_of(host, "Orrery.connect_end"))]
    assert [r["params"] for _, r in requests_of(host, "Orrery.disconnect_end")] == connected


EXIT_WITH_DAEMONS = """
import sys, threading, time, velum
orrery = velum.Orrery(%r)
measurement = orrery.active_measurement()
threading.Thread(target=orrery.run, args=(measurement,), daemon=True).start()
threading.Thread(target=orrery.version, daemon=True).start()

class Busy:
    # Runs Python code while the interpreter exits, so that the waiting threads take their turn
    # then: the interpreter ends each of them as it does.
    def __del__(self, monotonic=time.monotonic):
        until = monotonic() + 0.3
        while monotonic() < until:
            pass

busy = Busy()
sys.stdin.read()  # the test says when to end
"""


def test_the_script_ends_cleanly_while_daemon_threads_wait_in_run_and_in_a_call(private_sim):
    host = private_sim("--measurement-time", "-1")
    for _ in range(3):
        host.control("log", clear=True)
        # The reply comes while the interpreter exits: the thread that waited for it is ended then.
        host.control("fault", method="Orrery.version", action="delay", delay=0.1)
        child = subprocess.Popen([sys.executable, "-c", EXIT_WITH_DAEMONS % PRIVATE_HOST], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert eventually(lambda: requests_of(host, "Orrery.start") and requests_of(host, "Orrery.version"))
            _, errors = child.communicate("", timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        assert child.returncode == 0, errors
        assert "FATAL" not in errors and "terminate" not in errors, errors


CONNECTIONS_MADE_AND_DROPPED = RESOURCE_COUNTERS + """
import resource, velum
resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
def descriptors():
    return len(os.listdir('/proc/self/fd'))
before = (tasks(), descriptors())
for _ in range(1000):
    orrery = velum.Orrery(%r)
    del orrery
print(before == (tasks(), descriptors()), before, (tasks(), descriptors()))
"""


def test_a_thousand_connections_made_and_dropped_leave_nothing_behind(private_sim):
    host = private_sim()
    result = run_python(CONNECTIONS_MADE_AND_DROPPED % PRIVATE_HOST)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("True"), result.stdout
    assert eventually(lambda: host.control("stats")["open_connections"] == 0)
    assert host.control("stats")["counters"]["connections"] == 1000


def test_a_dropped_orrery_still_calls_back_while_its_callable_lives(private_sim):
    host = private_sim("--measurement-time", "-1")
    ended = threading.Event()

    def on_end():
        ended.set()

    orrery = velum.Orrery(PRIVATE_HOST)
    conn = connection_of(host, orrery)
    orrery.connect_end(on_end, 0)
    del orrery
    gc.collect()
    host.control("fire", event="end", conn=conn)
    assert ended.wait(10)
    del on_end  # now nothing keeps the connection
    assert eventually(lambda: host.control("stats")["open_connections"] == 0)


def make_callable(calls, name):
    def callback():
        calls.append(name)
    return callback


def test_a_callable_connected_to_begin_never_runs_on_end(orrery, sim):
    conn = connection_of(sim, orrery)
    calls = []
    kept = []
    for round_ in range(200):
        # The end callable goes right after it was connected; the next slot is made where its slot was.
        dropped = make_callable(calls, "end %d" % round_)
        orrery.connect_end(dropped, 0)
        del dropped
        kept.append(make_callable(calls, "begin %d" % round_))
        orrery.connect_begin(kept[-1], 0)
    end_ids = {params[1] for params in sent(sim, "Orrery.connect_end", conn)}
    begin_ids = {params[1] for params in sent(sim, "Orrery.connect_begin", conn)}
    assert len(end_ids) == len(begin_ids) == 200 and not end_ids & begin_ids
    sim.control("fire", event="end", conn=conn)
    assert eventually(lambda: len(sent(sim, "erase", conn)) == 200)
    assert set(sent(sim, "erase", conn)) == end_ids
    assert calls == []
    sim.control("fire", event="begin", conn=conn)
    assert eventually(lambda: len(calls) == 200)
    assert sorted(calls) == sorted("begin %d" % r for r in range(200))
    for callback in kept:
        orrery.disconnect_begin(callback, 0)


def namespaces_available():
    if not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-rmn", "true"], capture_output=True)
    return probe.returncode == 0


# Inside a private mount and network namespace: a small, full /dev/shm and a host of its own.
SPARSE_SEGMENT = """
import errno, fcntl, os, socket, struct, sys
sys.path.insert(0, %(support)r)
# The namespace's loopback starts down.
flags = struct.unpack("16sH", fcntl.ioctl(socket.socket(), 0x8913, struct.pack("16sH", b"lo", 0)))[1]
fcntl.ioctl(socket.socket(), 0x8914, struct.pack("16sH", b"lo", flags | 1))
import velum
from orrery_harness import SimProcess
with SimProcess("--port", "12345") as host:
    stack = velum.Orrery("127.0.0.1").active_stack()
    host.control("fault", method="Stack.share", action="segment_sparse")
    with open("/dev/shm/filler", "wb") as filler:
        try:
            while True:
                filler.write(bytes(65536))
                filler.flush()
        except OSError as error:
            assert error.errno == errno.ENOSPC
    try:
        array = stack.data()
        array[...] = 1  # a SIGBUS here, were the pages not reserved
        print("written")
    except RuntimeError as error:
        print(error)
"""


@pytest.mark.skipif(not namespaces_available(), reason="no private mount and network namespace here")
def test_a_sparse_host_segment_on_a_full_dev_shm_is_an_error_not_a_signal():
    script = SPARSE_SEGMENT % {"support": os.path.join(SOURCE_DIR, "tests", "support")}
    result = subprocess.run(["unshare", "-rmn", "sh", "-c",
                             'mount -t tmpfs -o size=256k tmpfs /dev/shm && exec "$0" -c "$1"', sys.executable,
                             script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Cannot reserve the pages of shared memory segment '"), result.stdout
    assert "No space left on device" in result.stdout


# Inside a private mount namespace whose /dev/shm holds 1 MiB: stacks of 2 MiB live in segments.
FULL_SEGMENTS = """
import os, sys
import velum
path = sys.argv[1]
for make in (lambda: velum.File(path, velum.File.Read).read(0), lambda: velum.Stack(velum.UInt8, [2 << 20])):
    try:
        make().data()[...] = 1
        print("made")
    except RuntimeError as error:
        print(error)
print(os.listdir("/dev/shm"))
"""


@pytest.mark.skipif(not namespaces_available(), reason="no private mount namespace here")
def test_stacks_larger_than_a_full_dev_shm_are_errors_and_leave_no_segment(tmp_path):
    stack = velum.Stack(velum.UInt8, [2 << 20])
    stack.data()[...] = 7
    path = str(tmp_path / "large.vbf")
    stored = velum.File(path, velum.File.Write)
    stored.write(stack)
    stored.close()
    result = subprocess.run(["unshare", "-rm", "sh", "-c",
                             'mount -t tmpfs -o size=1m tmpfs /dev/shm && exec "$0" -c "$1" "$2"', sys.executable,
                             FULL_SEGMENTS, path], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["No space left on device"] * 2 + ["[]"], result.stdout


@pytest.mark.parametrize("mode", [velum.File.Read, velum.File.Write, velum.File.Append])
def test_a_path_holding_nul_is_refused_and_no_file_is_touched(tmp_path, mode):
    kept = tmp_path / "keep"
    kept.write_bytes(b"kept")
    with pytest.raises(RuntimeError, match="^Path holds a NUL character$"):
        velum.File(str(kept) + "\0/../x.vbf", mode)
    assert kept.read_bytes() == b"kept" and os.listdir(tmp_path) == ["keep"]


def test_names_holding_nul_are_refused(orrery, sim):
    with pytest.raises(RuntimeError, match="^Host name holds a NUL character$"):
        velum.Orrery("localhost\0.invalid")
    measurement = orrery.active_measurement()
    sim.control("log", clear=True)
    for call in (lambda: orrery.open("a\0b"), lambda: measurement.save_as("a\0b"),
                 lambda: measurement.save_as("a\0b", False)):
        with pytest.raises(RuntimeError, match="^Path holds a NUL character$"):
            call()
    assert not requests_of(sim, "Orrery.open") and not requests_of(sim, "Measurement.save_as")
    stack = orrery.active_stack()
    sim.control("fault", method="Stack.share", action="segment_missing", name="segment\0name")
    with pytest.raises(RuntimeError, match="^Invalid shared memory name$"):
        stack.data()


SEGMENT_HELD_BY_A_DAEMON = """
import os, sys, tempfile, threading, velum
%s
print(stack.share(), flush=True)
held = threading.Event()
def hold(kept=(stack, array)):
    held.set()
    threading.Event().wait()
threading.Thread(target=hold, daemon=True).start()
held.wait()
"""

# A small stack takes its segment at data(); a large one, made or read for the script, has it from
# the start, without any data() call.
MADE_STACKS = {
    "shared by data()": "stack = velum.Stack(velum.UInt8, [64])\narray = stack.data()",
    "made large": "stack = velum.Stack(velum.UInt8, [2 << 20])\narray = None",
    "read large": ("path = os.path.join(tempfile.mkdtemp(), 'a.vbf')\n"
                   "f = velum.File(path, velum.File.Write)\n"
                   "f.write(velum.Stack(velum.UInt16, [1024, 1024]))\n"
                   "f.close()\n"
                   "stack = velum.File(path, velum.File.Read).read(0)\n"
                   "os.remove(path)\n"
                   "os.rmdir(os.path.dirname(path))\n"
                   "array = None"),
}


@pytest.mark.parametrize("made", MADE_STACKS)
def test_segments_of_library_stacks_go_at_exit_though_a_daemon_holds_them(made):
    result = run_python(SEGMENT_HELD_BY_A_DAEMON % MADE_STACKS[made])
    assert result.returncode == 0, result.stderr
    name = result.stdout.strip()
    assert len(name) == 36 and not os.path.exists(os.path.join("/dev/shm", name))


def test_the_readme_example_runs_as_written(sim, tmp_path):
    with open(os.path.join(SOURCE_DIR, "README.md")) as readme:
        example = readme.read().split("```python\n", 1)[1].split("```", 1)[0]
    written = velum.File(str(tmp_path / "cells.vbf"), velum.File.Write)
    written.write(velum.Stack(velum.UInt8, [4, 3]))
    written.close()
    result = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert "measurement ended" in result.stdout
