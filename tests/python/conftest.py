"""Shared fixtures of the Python module's tests: the module from the build tree."""
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("VORN_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))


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
