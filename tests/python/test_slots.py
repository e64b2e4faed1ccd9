"""Callables as slots: identity, lifetime, and the interpreter's exit."""
import gc
import os
import threading

import pytest

import velum
from conftest import SOURCE_DIR, run_python, sent


class Owner:
    def __init__(self):
        self.calls = 0

    def method(self):
        self.calls += 1


class CallableObject:
    def __init__(self):
        self.event = threading.Event()

    def __call__(self):
        self.event.set()


def test_a_bound_method_slot_goes_with_its_object(orrery, sim):
    owner, other = Owner(), Owner()
    orrery.connect_begin(owner.method, 0)
    orrery.connect_begin(other.method, 0)
    first, second = (params[1] for params in sent(sim, "Orrery.connect_begin"))
    assert first != second
    del owner
    gc.collect()
    measurement = orrery.active_measurement()
    orrery.run(measurement)  # begin calls both ids: the dead one is answered with erase
    assert other.calls == 1
    assert sent(sim, "erase") == [first]


def test_a_callable_object_is_called_without_arguments(orrery):
    target = CallableObject()
    orrery.connect_begin(target, 0)
    orrery.run(orrery.active_measurement())
    assert target.event.wait(5)
    orrery.disconnect_begin(target, 0)


def test_objects_that_cannot_be_weakly_referenced_are_refused(orrery, sim):
    class Slotted:
        __slots__ = ()

        def __call__(self):
            pass

    with pytest.raises(RuntimeError, match="Object not referenceable"):
        orrery.connect_begin(Slotted(), 0)
    with pytest.raises(RuntimeError, match="Object not referenceable"):
        orrery.connect_begin(Slotted().__call__, 0)
    assert not sent(sim, "Orrery.connect_begin")


EXIT_SCRIPT = """
import sys
sys.path.insert(0, %(tools)r)
import velum
%(setup)s
class Owner:
    def method(self):
        print("called", flush=True)
owner = Owner()
o.connect_begin(owner.method, 0)
o.connect_end(owner.method, 0)
o.connect_end(lambda: None, 0)
o.start(o.active_measurement())
# leave at once: the end arrives while the interpreter exits
"""


@pytest.mark.parametrize("setup", [
    "o = velum.Orrery()",
    "import velum_test_bridge\nsys.modules['bridge'] = velum_test_bridge\no = velum.Orrery()",
])
def test_interpreter_exit_with_callbacks_pending(sim, setup):
    sim.control("set", measurement_time=0.05)
    try:
        result = run_python(EXIT_SCRIPT % {"tools": os.path.join(SOURCE_DIR, "tools"), "setup": setup})
    finally:
        sim.control("set", measurement_time=0.2)
    assert result.returncode == 0, result.stderr
    assert "Fatal" not in result.stderr and "terminate" not in result.stderr
