"""Shared fixtures of the Python module's tests: the module from the build tree."""
import json
import os
import subprocess
import sys
import threading

import pytest

SOURCE_DIR = os.environ.get("VORN_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from orrery_harness import SimProcess, wait_for  # noqa: E402, F401 (wait_for: for the tests)


# Python text that defines tasks() and sockets(): this process's threads and open sockets.
RESOURCE_COUNTERS = """
import os
def tasks():
    return len(os.listdir('/proc/self/task'))
def sockets():
    count = 0
    for fd in os.listdir('/proc/self/fd'):
        try:
            count += os.readlink('/proc/self/fd/' + fd).startswith('socket:')
        except OSError:
            pass  # the descriptor of the listing itself
    return count
"""


def run_python(code, **env):
    """Runs code in a fresh interpreter with this one's module path; returns the finished process."""
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment, timeout=120)


@pytest.fixture
def velum():
    import velum as module
    return module


@pytest.fixture
def bridge(monkeypatch):
    """The test stand-in of the host's in-process module, loaded as "bridge"."""
    import velum_test_bridge
    monkeypatch.setitem(sys.modules, "bridge", velum_test_bridge)
    return velum_test_bridge


@pytest.fixture
def in_process(bridge):
    """An Orrery bound to the in-process stand-in: no socket."""
    import velum as module
    return module.Orrery()


@pytest.fixture(scope="module")
def simulator():
    """The simulated host on the protocol's fixed port 12345 (CTest runs these tests alone)."""
    with SimProcess("--port", "12345", "--measurement-time", "0.2") as sim:
        yield sim


# Hosts of a test's own listen here, on the protocol's port 12345 (the only one Orrery(host) uses),
# beside the shared simulator on 127.0.0.1.
PRIVATE_HOST = "127.0.0.2"


@pytest.fixture
def private_sim():
    """Starts simulated hosts of the test's own on PRIVATE_HOST with the given options (one at a
    time); each is stopped when the test ends."""
    started = []

    def start(*arguments):
        started.append(SimProcess("--port", "12345", "--bind", PRIVATE_HOST, *arguments))
        return started[-1]

    yield start
    for host in started:
        host.stop()


def connection_of(sim, orrery):
    """The host's id of the connection behind orrery (found by a version request)."""
    sim.control("log", clear=True)
    orrery.version()
    return next(e["conn"] for e in sim.control("log")["entries"]
                if e["dir"] == "in" and '"Orrery.version"' in e["text"])


def requests_of(sim, method):
    """(connection, request) of every message with this method that the host received since its
    log was last cleared."""
    return [(e["conn"], json.loads(e["text"])) for e in sim.control("log")["entries"]
            if e["dir"] == "in" and '"%s"' % method in e["text"]]


def in_thread(call, *arguments):
    """Runs call(*arguments) on a thread of its own; the list gets what it comes to: "returned",
    or the exception it raised."""
    outcome = []

    def target():
        try:
            call(*arguments)
            outcome.append("returned")
        except Exception as error:  # the test looks at it
            outcome.append(error)

    thread = threading.Thread(target=target)
    thread.start()
    return thread, outcome


class Recorder:
    """Collects what is written to it, from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._parts = []

    def write(self, text):
        with self._lock:
            self._parts.append(text)
        return len(text)

    def flush(self):
        pass

    def text(self):
        with self._lock:
            return "".join(self._parts)


def record_python_stderr(monkeypatch):
    """From now on what Python prints on its standard error (errors that callbacks raise and that
    the connections report) is collected, without racing the threads that print it. Called in the
    test's body: pytest sets its own sys.stderr when the body starts."""
    recorder = Recorder()
    monkeypatch.setattr(sys, "stderr", recorder)
    return recorder


@pytest.fixture
def sim(simulator):
    """The simulated host in its starting state: whatever an earlier test started, broke or left
    running is gone."""
    simulator.control("reset")
    return simulator


def sent(sim, method, conn=None):
    """The params of every message with this method that the host received since the last clear
    (on one connection only when conn is given)."""
    found = []
    for entry in sim.control("log")["entries"]:
        if entry["dir"] == "in" and conn in (None, entry["conn"]):
            try:
                message = json.loads(entry["text"])
            except ValueError:
                continue
            if message.get("method") == method:
                found.append(message["params"])
    return found


@pytest.fixture
def orrery(sim):
    import velum as module
    return module.Orrery()
