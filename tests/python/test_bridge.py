"""The in-process road: Orrery() takes the host's object from a loaded module "bridge"."""
import gc
import sys
import threading
import types

import numpy as np
import pytest

import velum
from conftest import RESOURCE_COUNTERS, run_python


def test_bridge_is_used_without_a_socket():
    code = RESOURCE_COUNTERS + """
import sys, gc
import velum, velum_test_bridge
sys.modules["bridge"] = velum_test_bridge
before = sockets()
a, b = velum.Orrery(), velum.Orrery()
print(a.version(), a.host(), sockets() == before, velum_test_bridge.objects_alive())
del a, b
gc.collect()
print(velum_test_bridge.objects_alive())
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("\n")
    assert lines[0] == "bridge 1.0 bridge True 6"  # two applications, each with a measurement and a configuration
    assert lines[1] == "0"


def test_in_process_methods(in_process):
    assert in_process.device_drivers() == {b"Camera": "simulated"}
    measurement = in_process.active_measurement()
    assert in_process.measurement_names() == [measurement.name()]
    assert in_process.measurement("missing") is None
    assert in_process.open("x") is None
    configuration = measurement.configuration(0)
    assert configuration.name() == measurement.configuration(configuration.name()).name()
    assert measurement.clone(configuration).name() == "Clone"
    stack = measurement.create_stack(velum.Float32, [4, 2])
    assert stack.data().shape == (2, 4)
    host_stack = in_process.active_stack()
    array = host_stack.data()
    array[:] = 7
    assert configuration.stack("Bridge stack").data().sum() == 7 * 32


def test_run_returns_when_the_host_thread_ends_the_measurement(in_process):
    calls = []
    in_process.connect_begin(lambda: calls.append(threading.current_thread()), 0)  # dies at once
    ended = []

    def on_end():
        ended.append(threading.current_thread() is not threading.main_thread())

    in_process.connect_end(on_end, 0)
    in_process.run(in_process.active_measurement())
    assert ended == [True]
    in_process.disconnect_end(on_end, 0)


@pytest.mark.parametrize("bridge_module, text", [
    (5, "not a module"),
    (types.ModuleType("bridge"), "no callable 'get_adapter'"),
])
def test_bridge_must_be_a_module_with_get_adapter(monkeypatch, bridge_module, text):
    monkeypatch.setitem(sys.modules, "bridge", bridge_module)
    with pytest.raises(TypeError, match=text):
        velum.Orrery()


@pytest.mark.parametrize("adapter", [
    lambda: 5,
    lambda: velum_capsule(b"named"),
])
def test_get_adapter_must_return_an_unnamed_capsule(monkeypatch, adapter):
    module = types.ModuleType("bridge")
    module.get_adapter = adapter
    monkeypatch.setitem(sys.modules, "bridge", module)
    with pytest.raises(ValueError, match="capsule without a name"):
        velum.Orrery()


def test_get_adapter_raising(monkeypatch):
    module = types.ModuleType("bridge")

    def get_adapter():
        raise KeyError("no host")

    module.get_adapter = get_adapter
    monkeypatch.setitem(sys.modules, "bridge", module)
    with pytest.raises(KeyError, match="no host"):
        velum.Orrery()


def velum_capsule(name):
    import ctypes
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new(ctypes.c_void_p(1), name, None)


def test_a_host_given_explicitly_never_uses_the_bridge(bridge):
    with pytest.raises(RuntimeError, match="resolve|connect"):
        velum.Orrery("no-such-host.invalid")


def test_dropping_the_host_object_while_a_callback_waits_for_the_lock():
    # The in-process object's destructor joins its host thread, which is inside a callback that
    # needs the interpreter lock: the destructor wrapper must give the lock up meanwhile.
    code = """
import sys, threading, time
import velum, velum_test_bridge
sys.modules["bridge"] = velum_test_bridge
o = velum.Orrery()
entered = threading.Event()
def slow():
    entered.set()
    time.sleep(0.3)  # the work of the callback, after which it needs the lock back
o.connect_begin(slow, 0)
o.start(o.active_measurement())
entered.wait()
del o
print("released")
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "released"


def test_slots_go_with_their_function(in_process):
    calls = []

    def make(owner):
        def function(self=owner):
            calls.append(self)
        return function

    class Owner:
        pass

    function = make(None)
    in_process.connect_end(function, 0)
    in_process.run(in_process.active_measurement())
    assert calls == [None]
    del function
    gc.collect()
    in_process.run(in_process.active_measurement())  # the dead slot is not called
    assert calls == [None]


def test_a_callable_that_drops_its_last_reference_while_running(in_process):
    done = threading.Event()
    holder = {}

    def once():
        holder.clear()  # the last reference to this function goes while it runs
        done.set()

    holder["f"] = once
    in_process.connect_begin(holder["f"], 0)
    del once
    in_process.run(in_process.active_measurement())
    assert done.is_set() and not holder
