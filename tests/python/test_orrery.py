"""Orrery, Measurement, Configuration and host stacks against the simulated host (port 12345)."""
import gc
import threading

import numpy as np
import pytest

import velum
from conftest import PRIVATE_HOST, connection_of, in_thread, record_python_stderr, requests_of, sent, wait_for


def requests(sim):
    """The requests (messages with an id) that the host received since the last clear."""
    return [e for e in sim.control("log")["entries"] if e["dir"] == "in" and '"id":' in e["text"]]


def test_connects_to_localhost(orrery, sim):
    assert orrery.host() == "localhost"
    orrery.set_host("elsewhere")
    assert orrery.host() == "elsewhere"
    assert orrery.version().startswith("Orrery")
    assert sent(sim, "Orrery.version") == [[0]]


def test_orrery_methods(orrery, sim):
    assert isinstance(orrery.device_drivers(), dict)
    orrery.set_parameter("a/b", [1, 2.5])
    assert orrery.parameter("a/b") == [1, 2.5]
    orrery.set_parameters({b"x": 1})
    assert orrery.parameters()[b"x"] == 1
    names = orrery.measurement_names()
    assert names and all(isinstance(n, str) for n in names)
    measurement = orrery.measurement(names[0])
    assert measurement.name() == names[0]
    created = orrery.create_measurement()
    orrery.activate(created)
    assert orrery.active_measurement().name() == created.name()
    opened = orrery.open("/nowhere/file.msr")
    assert isinstance(opened, velum.Measurement)
    orrery.start(created)
    orrery.pause(created)
    orrery.stop(created)
    orrery.close(created)
    orrery.activate(measurement)
    assert isinstance(orrery.active_stack(), velum.Stack)


def test_host_errors_are_runtime_errors(orrery):
    measurement = orrery.active_measurement()
    with pytest.raises(RuntimeError, match="No configuration named 'nothing'"):
        measurement.configuration("nothing")
    with pytest.raises(RuntimeError, match="Invalid axis specified!"):
        orrery.active_stack().size(7)
    assert orrery.version()  # still usable


def test_measurement_and_configuration_methods(orrery, sim):
    measurement = orrery.active_measurement()
    assert measurement.number_of_configurations() == len(measurement.configuration_names())
    active = measurement.active_configuration()
    assert measurement.configuration(0).name() == measurement.configuration_names()[0]
    assert measurement.configuration(active.name()).name() == active.name()
    clone = measurement.clone(active)
    measurement.activate(clone)
    assert measurement.active_configuration().name() == clone.name()
    measurement.activate(active)
    measurement.remove(clone)
    measurement.set_parameter("p", {b"q": True})
    assert measurement.parameter("p") == {b"q": True}
    measurement.set_parameters({b"r": "s"})
    assert measurement.parameters()[b"r"] == "s"
    count = measurement.number_of_stacks()
    assert count == len(measurement.stack_names())
    assert measurement.stack(0).name() == measurement.stack_names()[0]
    assert measurement.stack(measurement.stack_names()[-1]).name() == measurement.stack_names()[-1]
    stack = measurement.create_stack(velum.Float32, [16, 8])
    assert (stack.type(), stack.sizes()) == (velum.Float32, [16, 8])
    assert measurement.create_stack(velum.UInt8, 5).sizes() == [5]
    measurement.update()
    measurement.save_as("/tmp/not-written.msr")
    measurement.save_as("/tmp/not-written.msr", False)
    assert [params[1:] for params in sent(sim, "Measurement.save_as")] == [["/tmp/not-written.msr", True],
                                                                          ["/tmp/not-written.msr", False]]

    assert active.number_of_stacks() == len(active.stack_names())
    assert active.stack(0).name() == active.stack_names()[0]
    assert active.stack(active.stack_names()[0]).name() == active.stack_names()[0]
    active.set_parameter("c", 1)
    assert active.parameter("c") == 1
    active.set_parameters({b"d": 2})
    assert active.parameters()[b"d"] == 2


def test_big_host_stack_counts_come_back_whole(orrery):
    stack = orrery.active_measurement().create_stack(velum.UInt8, [65536, 65536, 2])
    assert stack.number_of_elements() == 1 << 33


OVERLOAD_TEXT = {
    "Measurement_configuration": "    Remote::Measurement::configuration(int) const\n"
                                 "    Remote::Measurement::configuration(std::string const &) const\n",
    "Measurement_stack": "    Remote::Measurement::stack(std::size_t) const\n"
                         "    Remote::Measurement::stack(std::string const &) const\n",
    "Measurement_save_as": "    Remote::Measurement::save_as(std::string const &,bool)\n"
                           "    Remote::Measurement::save_as(std::string const &)\n",
    "Configuration_stack": "    Remote::Configuration::stack(std::size_t) const\n"
                           "    Remote::Configuration::stack(std::string const &) const\n",
}


def overload_error(name):
    return ("Wrong number or type of arguments for overloaded function '%s'.\n  Possible C/C++ prototypes are:\n%s"
            % (name, OVERLOAD_TEXT[name]))


@pytest.mark.parametrize("call, wrapper", [
    (lambda m, c: m.configuration(1.0), "Measurement_configuration"),
    (lambda m, c: m.configuration(b"Overview"), "Measurement_configuration"),
    (lambda m, c: m.stack(-1), "Measurement_stack"),
    (lambda m, c: m.stack(1 << 40), "Measurement_stack"),
    (lambda m, c: m.save_as("x", 0), "Measurement_save_as"),
    (lambda m, c: m.save_as(), "Measurement_save_as"),
    (lambda m, c: c.stack(4294967296), "Configuration_stack"),
    (lambda m, c: c.stack(b"x"), "Configuration_stack"),
    (lambda m, c: c.stack(0, 1), "Configuration_stack"),
])
def test_unmatched_overloads(orrery, sim, call, wrapper):
    measurement = orrery.active_measurement()
    configuration = measurement.active_configuration()
    sim.control("log", clear=True)
    with pytest.raises(NotImplementedError) as raised:
        call(measurement, configuration)
    assert str(raised.value) == overload_error(wrapper)
    assert not requests(sim)


def test_overloads_pick_by_kind(orrery, sim):
    measurement = orrery.active_measurement()
    configuration = measurement.active_configuration()
    sim.control("log", clear=True)
    measurement.configuration(True)
    measurement.configuration("Overview")
    with pytest.raises(RuntimeError):
        measurement.configuration(None)
    configuration.stack(True)
    configuration.stack(configuration.stack_names()[0])
    key = sent(sim, "Measurement.configuration")[0][0]
    assert sent(sim, "Measurement.configuration") == [[key, 1], [key, "Overview"], [key, ""]]
    assert [p[1] for p in sent(sim, "Configuration.stack")] == [1, configuration.stack_names()[0]]


# (call, exception, text): argument rules of the remote classes; nothing is sent.
REMOTE_ARGUMENT_ERRORS = [
    (lambda o, m, c: o.start(c), TypeError, "in method 'Orrery_start', argument 2 of type 'Remote::Measurement::Shared'"),
    (lambda o, m, c: o.start(None), RuntimeError, "Measurement argument is empty"),
    (lambda o, m, c: o.run(None), RuntimeError, "Measurement argument is empty"),
    (lambda o, m, c: m.activate(None), RuntimeError, "Configuration argument is empty"),
    (lambda o, m, c: o.connect_begin(print, "x"), TypeError, "in method 'Orrery_connect_begin', argument 3 of type 'int'"),
    (lambda o, m, c: o.connect_begin(5, 0), RuntimeError, "Object not callable"),
    (lambda o, m, c: o.parameter(3), RuntimeError, "bad cast"),
    (lambda o, m, c: o.version(1), TypeError, "Orrery_version takes no arguments"),
    (lambda o, m, c: m.update(1), TypeError, "Measurement_update takes no arguments"),
    (lambda o, m, c: c.name(1), TypeError, "Configuration_name takes no arguments"),
    (lambda o, m, c: m.create_stack(velum.Float32, (512, 512)), RuntimeError, "Unsupported value type"),
    (lambda o, m, c: m.configuration(2147483648), NotImplementedError, "Measurement_configuration"),
    (lambda o, m, c: velum.Orrery(host="x"), TypeError, "keyword"),
    (lambda o, m, c: velum.Orrery(5), NotImplementedError, "Remote::Orrery::Orrery(std::string const &)\n"),
    (lambda o, m, c: velum.Orrery("a", "b"), NotImplementedError, "new_Orrery"),
    (lambda o, m, c: velum.Measurement(), TypeError, "Cannot create new instances of type 'velum.Measurement'"),
]


@pytest.mark.parametrize("call, exception, text", REMOTE_ARGUMENT_ERRORS)
def test_remote_argument_errors(orrery, sim, call, exception, text):
    measurement = orrery.active_measurement()
    configuration = measurement.active_configuration()
    sim.control("log", clear=True)
    with pytest.raises(exception) as raised:
        call(orrery, measurement, configuration)
    assert text in str(raised.value)
    assert not requests(sim)


def test_results_are_new_objects(orrery):
    measurement = orrery.active_measurement()
    a, b = measurement.active_configuration(), measurement.active_configuration()
    assert a != b and a == a
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < b
    assert orrery.active_stack() != orrery.active_stack()


def test_each_released_object_sends_one_delete(orrery, sim):
    measurement = orrery.active_measurement()
    configuration = measurement.active_configuration()
    stack = configuration.stack(0)
    stack.name()
    keys = {"Measurement": sent(sim, "Measurement.active_configuration")[0][0],
            "Configuration": sent(sim, "Configuration.stack")[0][0], "Stack": sent(sim, "Stack.name")[0][0]}
    conn = sim.control("log")["entries"][0]["conn"]
    del measurement, configuration, stack
    gc.collect()
    # The deletes were written before this request; the host has read them once it answers.
    orrery.version()
    for interface, key in keys.items():
        assert sent(sim, interface + ".delete", conn) == [[key]]
    del orrery
    gc.collect()
    assert not sent(sim, "Orrery.delete")


def test_objects_work_after_their_orrery_is_gone(orrery):
    measurement = orrery.active_measurement()
    del orrery
    gc.collect()
    assert measurement.name()


def test_same_callable_same_slot(orrery, sim):
    def callback():
        pass

    class Owner:
        def method(self):
            pass

    owner = Owner()
    orrery.connect_end(callback, 0)
    orrery.connect_end(callback, 0)
    orrery.disconnect_end(callback, 0)
    orrery.connect_begin(owner.method, 0)
    orrery.connect_begin(owner.method, 0)
    other = velum.Orrery()
    other.connect_begin(owner.method, 7)
    ends = sent(sim, "Orrery.connect_end")
    assert ends[0] == ends[1] and sent(sim, "Orrery.disconnect_end") == [ends[0]]
    begins = sent(sim, "Orrery.connect_begin")
    assert begins[0] == begins[1] and begins[2][1] == begins[0][1] and begins[2][2] == 7
    assert begins[0][1] != ends[0][1]


def test_callbacks_at_begin_and_end(orrery, monkeypatch):
    python_stderr = record_python_stderr(monkeypatch)
    events = []
    began, ended = threading.Event(), threading.Event()

    def on_begin():
        events.append("begin")
        began.set()

    def failing_end():
        ended.set()
        raise ValueError("raised in a callback")

    orrery.connect_begin(on_begin, 0)
    orrery.connect_end(failing_end, 0)
    measurement = orrery.active_measurement()
    for _ in range(2):  # a callback that raised still runs the next time
        began.clear()
        ended.clear()
        orrery.start(measurement)
        assert began.wait(5) and ended.wait(5)
    assert events == ["begin", "begin"]
    assert wait_for(lambda: "raised in a callback" in python_stderr.text())
    orrery.disconnect_begin(on_begin, 0)
    orrery.disconnect_end(failing_end, 0)


def test_a_dead_callable_is_never_called(orrery, sim):
    calls = []
    orrery.connect_begin(lambda: calls.append("begin"), 0)  # nothing keeps it: its slot goes with it
    measurement = orrery.active_measurement()
    orrery.start(measurement)
    assert wait_for(lambda: len(sent(sim, "erase")) == 1)  # the host's call was answered, not run
    assert calls == []
    orrery.stop(measurement)


def test_run_waits_for_the_end_while_other_threads_run(private_sim):
    host = private_sim("--measurement-time", "-1")  # the measurement ends when the test says so
    orrery = velum.Orrery(PRIVATE_HOST)
    conn = connection_of(host, orrery)
    thread, outcome = in_thread(orrery.run, orrery.active_measurement())
    assert wait_for(lambda: requests_of(host, "Orrery.start"))
    for _ in range(3):
        assert orrery.version()  # a request on the same connection while run waits
    assert thread.is_alive() and not outcome
    host.control("fire", event="end", conn=conn)
    thread.join(30)
    assert outcome == ["returned"]
    assert len(requests_of(host, "Orrery.connect_end")) == 1 and len(requests_of(host, "Orrery.disconnect_end")) == 1


def test_run_sees_an_end_that_comes_before_the_start_reply(private_sim):
    host = private_sim("--measurement-time", "-1")  # only the early call can end the run
    host.control("fault", method="Orrery.start", action="call_before", slots="end")
    orrery = velum.Orrery(PRIVATE_HOST)
    thread, outcome = in_thread(orrery.run, orrery.active_measurement())
    thread.join(30)
    assert outcome == ["returned"]


def test_run_whose_start_fails(orrery, sim):
    sim.control("fault", method="Orrery.start", action="error", text="Cannot start now")
    with pytest.raises(RuntimeError, match="Cannot start now"):
        orrery.run(orrery.active_measurement())
    assert len(sent(sim, "Orrery.connect_end")) == 1 and not sent(sim, "Orrery.disconnect_end")


def test_host_stack_as_array(orrery, sim):
    stack = orrery.active_stack()
    array = stack.data()
    assert [len(sent(sim, m)) for m in ("Stack.type", "Stack.sizes", "Stack.share")] == [1, 1, 1]
    assert array.shape == tuple(reversed(stack.sizes()))
    assert array.dtype == np.uint16 and array.base is stack
    assert array.reshape(-1)[:4].tolist() == [0, 1, 2, 3]  # the host's pattern
    array[0, 0] = 4242
    key = sent(sim, "Stack.share")[0][0]
    assert sim.control("read_elements", key=key & 0xFFFFFFFFFFFFFFFF, count=1)["values"] == [4242]


@pytest.mark.parametrize("action, text", [("segment_small", "Shared memory segment too small for the stack"),
                                          ("segment_slash", "Invalid shared memory name"),
                                          ("segment_missing", "")])
def test_bad_segments_are_refused(orrery, sim, action, text):
    stack = orrery.active_stack()
    sim.control("fault", method="Stack.share", action=action)
    with pytest.raises(RuntimeError, match=text):
        stack.data()


def test_host_stack_written_to_a_file(orrery, tmp_path):
    stack = orrery.active_stack()
    path = str(tmp_path / "host.vbf")
    f = velum.File(path, velum.File.Write)
    f.write(stack)
    f.close()
    copy = velum.File(path, velum.File.Read).read(0)
    assert copy.sizes() == stack.sizes() and copy.name() == stack.name()
    assert np.array_equal(copy.data(), stack.data())


def test_stacks_without_an_array_type(orrery, sim):
    stack = orrery.active_stack()
    sim.control("fault", method="Stack.type", action="result", value=8192)  # int64: no Remote::Type
    with pytest.raises(RuntimeError, match="^Unsupported stack type$"):
        stack.data()
    assert sent(sim, "Stack.share")  # shared and mapped before the refusal
