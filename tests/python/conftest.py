"""Shared fixtures of the Python module's tests: the module from the build tree."""
import json
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("VORN_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from orrery_harness import SimProcess  # noqa: E402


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
