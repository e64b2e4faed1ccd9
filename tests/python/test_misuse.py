"""The module used the way a new user may use it: waits started from callbacks, objects of one host
given to another, scripts that make stacks for hours, host texts that are not UTF-8, dict keys that
differ only after a NUL."""
import os
import subprocess
import sys

import pytest

import velum
from conftest import PRIVATE_HOST, record_python_stderr, sent, wait_for

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

RUN_FROM_A_CALLBACK = """
import threading, velum
orrery = velum.Orrery()
measurement = orrery.active_measurement()
nested = []
called = threading.Event()
def run_the_next_one():
    try:
        orrery.run(measurement)
        nested.append("returned")
    except RuntimeError as error:
        nested.append(str(error))
    called.set()
orrery.connect_end(run_the_next_one, 0)
orrery.run(measurement)
called.wait(60)
print(nested[0], flush=True)
orrery.disconnect_end(run_the_next_one, 0)
orrery.run(measurement)  # the connection still delivers its callbacks
print("ran again", flush=True)
"""


def test_run_from_a_callback_of_its_connection_is_refused_and_the_outer_run_returns(sim):
    sim.control("log", clear=True)
    try:
        result = subprocess.run([sys.executable, "-c", RUN_FROM_A_CALLBACK], capture_output=True, text=True,
                                timeout=90)
    except subprocess.TimeoutExpired:
        pytest.fail("run inside a callback hung")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "Orrery.run cannot wait in a callback of its own connection: the end it waits for is delivered on "
        "this thread", "ran again"]
    # The refused run sent nothing: the callback's own connect_end and one per outer run.
    assert len(sent(sim, "Orrery.connect_end")) == 3 and len(sent(sim, "Orrery.start")) == 2


def test_run_from_a_callback_may_wait_for_another_connection(sim, private_sim):
    private_sim()
    mine, theirs = velum.Orrery(), velum.Orrery(PRIVATE_HOST)
    outcome = []

    def run_there():
        theirs.run(theirs.active_measurement())
        outcome.append("returned")

    mine.connect_end(run_there, 0)
    mine.run(mine.active_measurement())
    assert wait_for(lambda: outcome, timeout=60)
    mine.disconnect_end(run_there, 0)


def test_objects_of_another_host_are_refused_before_anything_is_sent(sim, private_sim, bridge):
    there = private_sim()
    here, elsewhere = velum.Orrery("localhost"), velum.Orrery(PRIVATE_HOST)
    measurement, foreign = here.active_measurement(), elsewhere.active_measurement()
    configuration, foreign_configuration = measurement.active_configuration(), foreign.active_configuration()
    in_process = velum.Orrery()  # "bridge" is loaded
    names = here.measurement_names()
    sim.control("log", clear=True)
    there.control("log", clear=True)
    for orrery in (here, in_process):
        for operation in ("activate", "start", "pause", "stop", "close", "run"):
            with pytest.raises(RuntimeError, match="^Measurement argument belongs to another connection$"):
                getattr(orrery, operation)(foreign)
    # A second connection to the same host is another connection too: keys belong to one.
    with pytest.raises(RuntimeError, match="^Measurement argument belongs to another connection$"):
        velum.Orrery("localhost").close(measurement)
    for operation in ("activate", "clone", "remove"):
        with pytest.raises(RuntimeError, match="^Configuration argument belongs to another connection$"):
            getattr(measurement, operation)(foreign_configuration)
    for host in (sim, there):
        assert [e for e in host.control("log")["entries"] if e["dir"] == "in" and "Orrery.version" not in e["text"]
                and ".delete" not in e["text"]] == []
    assert here.measurement_names() == names
    # Objects of the same connection, and in-process ones, work as before.
    measurement.activate(configuration)
    here.activate(measurement)
    in_process.activate(in_process.active_measurement())


LIVE_HEAP_OVER_ROUNDS = """
import ctypes, os, tempfile, velum

class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]

libc = ctypes.CDLL(None)
libc.mallinfo2.restype = Mallinfo2

def live_heap():
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

path = os.path.join(tempfile.mkdtemp(), "a.vbf")
written = velum.File(path, velum.File.Write)
written.write(velum.Stack(velum.UInt8, [4]))
written.close()
stored = velum.File(path, velum.File.Read)

def rounds(count):
    for _ in range(count):
        velum.Stack(velum.UInt8, [4]).data()  # each makes a segment and removes it again
        stored.read(0).data()

rounds(10000)
before = live_heap()
rounds(100000)
print(live_heap() - before)
os.remove(path)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps its own books")
def test_the_live_heap_stays_flat_over_200000_stacks_made_and_read():
    shm_before = set(os.listdir("/dev/shm"))
    result = subprocess.run([sys.executable, "-c", LIVE_HEAP_OVER_ROUNDS], capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < 512 << 10  # was about 129 bytes a stack: 25 MB
    assert set(os.listdir("/dev/shm")) <= shm_before


def test_a_host_error_that_is_not_utf8_keeps_its_text(orrery, sim, monkeypatch):
    with pytest.raises(RuntimeError) as raised:
        orrery.parameter(b"ok\xff")
    assert str(raised.value) == "Unknown parameter 'ok\\xff'"
    python_stderr = record_python_stderr(monkeypatch)
    conn = next(e["conn"] for e in sim.control("log")["entries"] if '"Orrery.parameter"' in e["text"])
    sim.control("push", base64="eyJtZXRob2QiOiJib2d1c/8ifQ==", conn=conn)  # {"method":"bogus\xff"}
    assert wait_for(lambda: 'RuntimeError: Invalid notification: {"method":"bogus\\xff"}' in python_stderr.text(),
                    timeout=60)


def test_dict_keys_that_differ_after_a_nul_stay_apart(orrery, sim):
    value = {b"a\x00first": 1, b"a\x00second": {b"x\x00y": 2}}
    orrery.set_parameter("p", value)
    assert orrery.parameter("p") == value
    orrery.set_parameters({b"q": {b"k\x00": 1, b"k": 2}})
    assert orrery.parameter("q") == {b"k\x00": 1, b"k": 2}
