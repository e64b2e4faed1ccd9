"""test_orrery_sim.py -- the simulated acquisition host: wire bytes, object model, shared stacks, faults."""

import concurrent.futures
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from orrery import wire
from orrery.catalogue import Catalogue, is_int, unsigned_key
from orrery.host import DEFAULT_VERSION
from orrery_harness import SIM_SCRIPT, TOOLS, SimProcess, wait_for

VERSION = DEFAULT_VERSION.encode()


@pytest.fixture(scope="module")
def fresh_hosts():
    """Hands out hosts that no test used yet, each started while the test before it runs: starting
    the interpreter is most of a short test's time."""
    starter = concurrent.futures.ThreadPoolExecutor(1)
    ahead = starter.submit(SimProcess, "--measurement-time", "0.05")

    def take():
        nonlocal ahead
        process = ahead.result()
        ahead = starter.submit(SimProcess, "--measurement-time", "0.05")
        return process

    yield take
    ahead.result().stop()
    starter.shutdown()


@pytest.fixture
def sim(fresh_hosts):
    """A simulator process of its own; afterwards every segment it made must be gone from /dev/shm."""
    process = fresh_hosts()
    made = set()
    original_control = process.control

    def control(cmd, **arguments):
        reply = original_control(cmd, **arguments)
        if cmd == "stats":
            made.update(s["name"] for s in reply["segments"])
        return reply

    process.control = control
    try:
        yield process
    finally:
        if process.process.poll() is None:
            assert "internal_errors" not in control("stats")["counters"]
        assert process.stop() == 0
        leftovers = [n for n in made if os.path.exists(os.path.join("/dev/shm", n))]
        assert leftovers == []


def shm(name):
    return os.path.join("/dev/shm", name)


def no_message(client, seconds=0.3):
    try:
        client.read(seconds)
    except socket.timeout:
        return True
    return False


# ----------------------------------------------------------------------------------------------------
# Running


def test_self_test_passes():
    result = subprocess.run(
        [sys.executable, SIM_SCRIPT, "--self-test"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("self-test passed")


def test_listens_on_both_loopbacks_with_one_port(sim):
    for address in ("127.0.0.1", "::1"):
        with sim.client(address) as client:
            assert client.result("Orrery.version", 0) == DEFAULT_VERSION


def test_busy_fixed_port_is_an_error():
    with SimProcess() as first:
        result = subprocess.run(
            [
                sys.executable,
                SIM_SCRIPT,
                "--port",
                str(first.port),
                "--bind",
                "127.0.0.1",
            ],
            capture_output=True,
            text=True,
            timeout=30,
        )
    assert result.returncode == 1
    assert "orrery_sim:" in result.stderr and result.stdout == ""


def test_sigterm_removes_segments():
    sim = SimProcess()
    with sim.client() as client:
        name = client.result("Stack.share", client.result("Orrery.active_stack", 0))
        assert os.path.exists(shm(name))
        os.kill(sim.pid, signal.SIGTERM)
        assert sim.process.wait(30) == 0
    sim.stop()
    assert not os.path.exists(shm(name))


def test_many_connections_at_once(sim):
    errors = []

    def work(n):
        try:
            with sim.client() as client:
                for i in range(20):
                    assert client.result("Orrery.parameter", 0, "Hardware/Laser/Power") == 0.5
                    measurement = client.result("Orrery.measurement", 0, "Measurement 1")
                    client.notify("Measurement.delete", [measurement])
                assert client.next_id == 40
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert errors == []
    assert wait_for(lambda: sim.control("stats")["open_connections"] == 0)
    counters = sim.control("stats")["counters"]
    assert counters["deletes"] == 16 * 20 and "unbalanced_deletes" not in counters


# ----------------------------------------------------------------------------------------------------
# Wire bytes

RAW_EXCHANGES = [
    # request bytes, reply bytes
    (b'{"id":0,"method":"Orrery.version","params":[0]}', b'{"id":0,"result":"' + VERSION + b'"}'),
    (b'{"id":5,"method":"Orrery.measurement_names","params":[0]}', b'{"id":5,"result":["Measurement 1"]}'),
    # the id goes back exactly as it came, whatever its kind
    (b'{"params":[0],"method":"Orrery.version","id":3.0}', b'{"id":3.0,"result":"' + VERSION + b'"}'),
    (b'{"id":"a\\"b","method":"Orrery.version","params":[0]}', b'{"id":"a\\"b","result":"' + VERSION + b'"}'),
    (
        b'{"id":-9223372036854775808,"method":"Orrery.version","params":[0]}',
        b'{"id":-9223372036854775808,"result":"' + VERSION + b'"}',
    ),
    (b'{ "id" : null , "method":"Orrery.version","params":[0]}', b'{"id":null,"result":"' + VERSION + b'"}'),
    (
        b'{"id":[1,{"a":2}],"method":"Orrery.version","params":[0]}',
        b'{"id":[1,{"a":2}],"result":"' + VERSION + b'"}',
    ),
    # errors come back in the key order of the client's writer: "error" before "id"
    (
        b'{"id":1,"method":"Orrery.nothing","params":[0]}',
        b'{"error":"Unknown method \'Orrery.nothing\'","id":1}',
    ),
    (b'{"id":2,"params":[0]}', b'{"error":"Invalid request: no method","id":2}'),
    (
        b'{"id":3,"method":"Orrery.version","params":[]}',
        b'{"error":"Invalid parameters for Orrery.version: expected an array starting with the object key",'
        b'"id":3}',
    ),
    (
        b'{"id":4,"method":"Orrery.version","params":[0,1]}',
        b'{"error":"Invalid parameters for Orrery.version: expected [key]","id":4}',
    ),
    (
        b'{"id":6,"method":"Orrery.parameter","params":[0,"Hardware/Stage"]}',
        b'{"id":6,"result":{"X":0.0,"Y":0.0,"Z":0.0}}',
    ),
    (
        b'{"id":7,"method":"Measurement.name","params":[0]}',
        b'{"error":"Object key 0 is not a Measurement","id":7}',
    ),
    (b'{"id":8,"method":"Stack.name","params":[424242]}', b'{"error":"Unknown object key 424242","id":8}'),
    (b'{"id":9,"method":"Orrery.version","params":[1]}', b'{"error":"Object key 1 is not an Orrery","id":9}'),
]


@pytest.mark.parametrize("request_bytes,reply_bytes", RAW_EXCHANGES)
def test_raw_request_gets_exact_reply_bytes(sim, request_bytes, reply_bytes):
    with sim.client() as client:
        client.send(request_bytes)
        assert client.read()[1] == reply_bytes


VALUES_WRITTEN = [
    # value sent to set_parameter (wire text), what parameter answers (wire text)
    (b"3.0", b"3.0"),
    (b"3", b"3"),
    (b"-0.0", b"-0.0"),
    (b"100000000000000000000.0", b"1e+20"),
    (b"0.3333333333", b"0.3333333333"),
    (b"1e-05", b"1e-05"),
    (b"2.5e-08", b"2.5e-08"),
    (b"1.", b"1.0"),
    (b"007", b"7"),
    (b"nan", b"null"),
    (b"-inf", b"null"),
    (b"-9223372036854775808", b"-9223372036854775808"),
    (b'"a\\"b\\\\c"', b'"a\\"b\\\\c"'),
    (b'"line\nfeed\ttab\x01"', b'"line\nfeed\ttab\x01"'),  # control characters stay raw
    (b'"\\n\\/\\u00b5\\ud83d\\ude00"', b'"\n/\xc2\xb5\xf0\x9f\x98\x80"'),  # escapes are read, never written
    (b'"\xc2\xb5\xff"', b'"\xc2\xb5\xff"'),  # bytes that are not UTF-8 come back unchanged
    (
        b'{"b":1,"a":[true,false,null],"\xc3\xa4":{},"":[]}',
        b'{"":[],"a":[true,false,null],"b":1,"\xc3\xa4":{}}',
    ),
]


@pytest.mark.parametrize("sent,answered", VALUES_WRITTEN)
def test_values_round_trip_in_the_clients_text_form(sim, sent, answered):
    with sim.client() as client:
        client.send(b'{"id":0,"method":"Orrery.set_parameter","params":[0,"User/v",' + sent + b"]}")
        assert client.read()[1] == b'{"id":0,"result":null}'
        client.send(b'{"id":1,"method":"Orrery.parameter","params":[0,"User/v"]}')
        assert client.read()[1] == b'{"id":1,"result":' + answered + b"}"


def test_messages_split_anywhere_and_back_to_back(sim):
    with sim.client() as client:
        requests = b"".join(
            b'{"id":%d,"method":"Orrery.parameter","params":[0,"Hardware/Laser/Wavelength"]} \n' % i
            for i in range(5)
        )
        for i in range(0, len(requests), 3):
            client.send(requests[i : i + 3])
            time.sleep(0.001)
        client.send(requests)  # five more in one write
        replies = [client.read()[1] for _ in range(10)]
        assert replies == [b'{"id":%d,"result":7.75e-07}' % (i % 5) for i in range(10)]


@pytest.mark.parametrize(
    "garbage",
    [
        b"x",
        b'{"id":0,"method":"Orrery.version","params":[0]}]',
        b"\xef\xbb\xbf{}",
        b'{"a":' + b"[" * 600 + b"]" * 600 + b"}",
        b'{"id":0,"method":"Orrery.version","params":[0,}',
        b'{"id":0,"method":"Orrery.version","params":[0],"x":tru}',
    ],
)
def test_text_that_is_not_a_json_object_stream_closes_only_that_connection(sim, garbage):
    with sim.client() as bad, sim.client() as good:
        bad.send(garbage)
        with pytest.raises(ConnectionError):
            while True:
                bad.read(5)
        assert good.result("Orrery.version", 0) == DEFAULT_VERSION
    assert sim.control("stats")["counters"]["protocol_errors"] == 1


def test_nesting_is_limited_to_512_levels(sim):
    request = b'{"id":0,"method":"Orrery.set_parameter","params":[0,"User/d",%s]}'
    with sim.client() as client:
        deepest = b"[" * 510 + b"]" * 510  # with the request object and params: 512 levels
        client.send(request % deepest)
        assert client.read(5)[1] == b'{"id":0,"result":null}'
        client.send(b'{"id":1,"method":"Orrery.parameter","params":[0,"User/d"]}')
        assert client.read(5)[1] == b'{"id":1,"result":' + deepest + b"}"
        client.send(request % (b"[" * 511 + b"]" * 511))
        with pytest.raises(ConnectionError):
            client.read(5)


def test_a_message_longer_than_the_limit_closes_the_connection():
    with SimProcess("--max-message", "1000") as sim, sim.client() as client:
        client.send(b'{"id":0,"method":"Orrery.version","params":[0,"' + b"x" * 2000)
        with pytest.raises(ConnectionError):
            client.read(5)


def test_messages_before_a_fault_in_the_same_write_are_answered(sim):
    with sim.client() as client:
        client.send(b'{"id":0,"method":"Orrery.version","params":[0]}!')
        assert client.read(5)[0]["id"] == 0
        with pytest.raises(ConnectionError):
            client.read(5)


# ----------------------------------------------------------------------------------------------------
# Object model

REQUEST_ERRORS = [
    # method, params after the key (the key is the object named by the first field), error text
    ("Stack", "Stack.size", [5], "Invalid axis specified!"),
    ("Stack", "Stack.label", [-1], "Invalid axis specified!"),
    ("Stack", "Stack.set_length", [2, 1.0], "Invalid axis specified!"),
    ("Stack", "Stack.size", [2**31], "Invalid parameters for Stack.size: expected [key, int]"),
    ("Stack", "Stack.size", [1.0], "Invalid parameters for Stack.size: expected [key, int]"),
    (
        "Stack",
        "Stack.set_length",
        [0, "1"],
        "Invalid parameters for Stack.set_length: expected [key, int, double]",
    ),
    (
        "Stack",
        "Stack.set_labels",
        [["a", 1]],
        "Invalid parameters for Stack.set_labels: expected [key, strings]",
    ),
    ("Measurement", "Measurement.configuration", [2], "Invalid configuration index 2"),
    ("Measurement", "Measurement.configuration", ["Nope"], "No configuration named 'Nope'"),
    (
        "Measurement",
        "Measurement.configuration",
        [True],
        "Invalid parameters for Measurement.configuration: expected [key, int] or [key, string]",
    ),
    (
        "Measurement",
        "Measurement.stack",
        [-1],
        "Invalid parameters for Measurement.stack: expected [key, size] or [key, string]",
    ),
    ("Measurement", "Measurement.stack", [9], "Invalid stack index 9"),
    ("Measurement", "Measurement.create_stack", [3, [2]], "Unsupported data type"),
    ("Measurement", "Measurement.create_stack", [1, []], "A stack needs at least one dimension"),
    (
        "Measurement",
        "Measurement.create_stack",
        [16, [1 << 61, 4]],
        "Stack of 36893488147419103232 bytes is too large",
    ),
    (
        "Measurement",
        "Measurement.create_stack",
        [1, [-1]],
        "Invalid parameters for Measurement.create_stack: expected [key, int, sizes]",
    ),
    (
        "Measurement",
        "Measurement.save_as",
        ["x"],
        "Invalid parameters for Measurement.save_as: expected [key, string, bool]",
    ),
    ("Measurement", "Measurement.activate", [0], "Object key 0 is not a Configuration"),
    ("Measurement", "Measurement.parameter", ["Acquisition/Nope"], "Unknown parameter 'Acquisition/Nope'"),
    (
        "Measurement",
        "Measurement.set_parameter",
        ["Acquisition/Mode/x", 1],
        "Parameter 'Acquisition/Mode' is not an object",
    ),
    ("Measurement", "Measurement.set_parameter", ["", {}], "Cannot set the parameter at the empty path"),
    (
        "Measurement",
        "Measurement.set_parameter",
        ["v", wire.Raw(b"9223372036854775808")],
        "Invalid parameters for Measurement.set_parameter: " "expected [key, string, value]",
    ),
    ("Orrery", "Orrery.measurement", ["Nope"], "No measurement named 'Nope'"),
    ("Orrery", "Orrery.open", [""], "Cannot open ''"),
    ("Orrery", "Orrery.pause", ["Measurement"], "Measurement 'Measurement 1' is not running"),
    (
        "Orrery",
        "Orrery.set_parameters",
        [[1]],
        "Invalid parameters for Orrery.set_parameters: expected [key, object]",
    ),
    (
        "Orrery",
        "Orrery.connect_begin",
        [1, "0"],
        "Invalid parameters for Orrery.connect_begin: expected [key, slot, int]",
    ),
]


@pytest.mark.parametrize("target,method,params,error", REQUEST_ERRORS)
def test_request_errors(sim, target, method, params, error):
    with sim.client() as client:
        measurement = client.result("Orrery.active_measurement", 0)
        stack = client.result("Measurement.stack", measurement, 0)
        keys = {"Orrery": 0, "Measurement": measurement, "Stack": stack}
        params = [keys.get(p, p) if isinstance(p, str) else p for p in params]
        value, _ = client.call(method, keys[target], *params)
        assert value.get("error") == error and "result" not in value


def test_model_and_parameters(sim):
    with sim.client() as client:
        assert client.result("Orrery.device_drivers", 0)["Camera"]["Model"] == "SimCam 2048"
        measurement = client.result("Orrery.active_measurement", 0)
        assert client.result("Measurement.configuration_names", measurement) == ["Overview", "Detail"]
        assert client.result("Measurement.number_of_configurations", measurement) == 2
        assert client.result("Measurement.stack_names", measurement) == [
            "Overview Confocal",
            "Overview Widefield",
            "Detail STED",
            "Detail Phase",
        ]
        detail = client.result("Measurement.configuration", measurement, "Detail")
        assert client.result("Configuration.stack_names", detail) == ["Detail STED", "Detail Phase"]
        sted = client.result("Configuration.stack", detail, 0)
        assert client.result("Measurement.stack", measurement, "Detail STED") == sted  # one key per object
        assert client.result("Stack.sizes", sted) == [40, 30, 5]
        assert client.result("Stack.type", sted) == 64
        assert client.result("Stack.number_of_elements", sted) == 6000
        assert client.result("Stack.labels", sted) == ["x", "y", "z"]
        client.result("Stack.set_labels", sted, ["a", "b", "c", "d"])  # the leading ones, as many as axes
        client.result("Stack.set_lengths", sted, [1.0])
        client.result("Stack.set_offset", sted, 2, -0.5)
        assert client.result("Stack.labels", sted) == ["a", "b", "c"]
        assert client.result("Stack.lengths", sted) == [1.0, 30 * 2e-8, 5 * 2e-8]
        assert client.result("Stack.offsets", sted) == [0.0, 0.0, -0.5]
        client.result("Stack.set_description", sted, "d\u00b5")
        meta = client.result("Stack.meta_data", sted)
        assert meta["Name"] == "Detail STED" and meta[""]["ome:Description"] == "d\u00b5"
        assert meta[""]["ome:Pixels"]["Type"] == "float" and meta[""]["ome:Pixels"]["SizeZ"] == 5

        client.result("Measurement.set_parameters", measurement, {"Acquisition": {"Frames": 4, "New": [1]}})
        assert client.result("Measurement.parameter", measurement, "Acquisition") == {
            "Averages": 1,
            "Frames": 4,
            "Mode": "xyz",
            "New": [1],
        }
        assert client.result("Measurement.parameters", measurement)["Comment"] == ""

        copy = client.result("Measurement.clone", measurement, detail)
        assert client.result("Configuration.name", copy) == "Detail (2)"
        assert client.result("Configuration.stack_names", copy) == ["Detail STED (2)", "Detail Phase (2)"]
        client.result("Measurement.activate", measurement, copy)
        assert client.result("Measurement.active_configuration", measurement) == copy
        client.result("Measurement.remove", measurement, copy)
        assert client.result("Measurement.active_configuration", measurement) != copy
        value, _ = client.call("Configuration.name", copy)
        assert value["result"] == "Detail (2)"  # still held by this connection

        created = client.result("Orrery.create_measurement", 0)
        assert client.result("Measurement.name", created) == "Measurement 2"
        assert client.result("Orrery.active_measurement", 0) == created
        opened = client.result("Orrery.open", 0, "/data/run 7.msr")
        assert client.result("Orrery.measurement_names", 0) == ["Measurement 1", "Measurement 2", "run 7.msr"]
        client.result("Measurement.save_as", opened, "/tmp/out.msr", False)
        client.result("Measurement.update", opened)
        model = sim.control("model")
        assert model["measurements"][2]["saved"] == [["/tmp/out.msr", False]]
        assert model["measurements"][2]["updates"] == 1
        client.result("Orrery.close", 0, opened)
        assert client.result("Orrery.measurement_names", 0) == ["Measurement 1", "Measurement 2"]
        assert client.call("Orrery.activate", 0, opened)[0]["error"] == "Measurement 'run 7.msr' is closed"


def test_keys_are_counted_by_deletes_per_connection(sim):
    with sim.client() as first, sim.client() as second:
        measurement = first.result("Orrery.open", 0, "/x/a")
        assert second.result("Orrery.measurement", 0, "a") == measurement
        assert first.result("Orrery.active_measurement", 0) == measurement
        assert sim.control("stats")["refs"] == {str(measurement): 3}
        first.result("Orrery.close", 0, measurement)
        second.notify("Measurement.delete", [measurement])
        second.notify("Measurement.delete", [measurement])  # a second one is more than this connection holds
        second.result("Orrery.version", 0)
        assert second.result("Measurement.name", measurement) == "a"  # first still holds two
        first.notify("Measurement.delete", [measurement])
        first.notify("Stack.delete", [measurement])  # wrong interface
        first.result("Orrery.version", 0)
        assert sim.control("stats")["refs"] == {str(measurement): 1}
    assert wait_for(lambda: sim.control("stats")["open_connections"] == 0)
    stats = sim.control("stats")
    assert stats["refs"] == {}
    assert stats["counters"]["deletes"] == 2 and stats["counters"]["unbalanced_deletes"] == 2
    with sim.client() as client:
        assert (
            client.call("Measurement.name", measurement)[0]["error"] == "Unknown object key %d" % measurement
        )


def test_keys_from_2_to_the_63_are_written_negative():
    with SimProcess("--key-base", str(1 << 63)) as sim, sim.client() as client:
        client.send(b'{"id":0,"method":"Orrery.active_measurement","params":[0]}')
        value, data = client.read()
        key = value["result"]
        assert data == b'{"id":0,"result":%d}' % key and key < 0
        assert unsigned_key(key) >= 1 << 63
        assert client.result("Measurement.name", key) == "Measurement 1"
        unsigned = wire.Raw(b"%d" % unsigned_key(key))  # the host takes the unsigned form too
        assert client.result("Measurement.name", unsigned) == "Measurement 1"
        client.notify("Measurement.delete", [key])
        client.result("Orrery.version", 0)
        assert sim.control("stats")["refs"] == {}


# ----------------------------------------------------------------------------------------------------
# Shared stacks

ELEMENT_FORMATS = {
    1: "B",
    2: "b",
    4: "H",
    8: "h",
    16: "I",
    32: "i",
    64: "f",
    128: "d",
    0x40000040: "ff",
    0x40000080: "dd",
}


def expected_pattern(code, count):
    fmt = ELEMENT_FORMATS[code]
    out = b""
    for i in range(count):
        if fmt in ("f", "d"):
            out += struct.pack("<" + fmt, float(i))
        elif len(fmt) == 2:
            out += struct.pack("<" + fmt, float(i), float(-i))
        else:
            bits = 8 * struct.calcsize(fmt)
            value = i % (1 << bits)
            if fmt.islower() and value >= 1 << (bits - 1):
                value -= 1 << bits
            out += struct.pack("<" + fmt, value)
    return out


def expected_values(code, start, count):
    fmt = ELEMENT_FORMATS[code]
    flat = struct.unpack_from(
        "<" + fmt * count, expected_pattern(code, start + count), start * struct.calcsize(fmt)
    )
    return [list(flat[i : i + 2]) for i in range(0, len(flat), 2)] if len(fmt) == 2 else list(flat)


@pytest.mark.parametrize("code", sorted(ELEMENT_FORMATS))
def test_shared_stack_segment_exists_with_its_size_while_the_stack_lives(sim, code):
    sizes = [300, 2]  # wraps 8-bit values
    with sim.client() as client:
        measurement = client.result("Orrery.active_measurement", 0)
        stack = client.result("Measurement.create_stack", measurement, code, sizes)
        name = client.result("Stack.share", stack)
        assert "/" not in name and len(name) == 36
        size = 600 * struct.calcsize("<" + ELEMENT_FORMATS[code])
        with open(shm(name), "rb") as segment:
            assert segment.read() == expected_pattern(code, 600)
        assert os.stat(shm(name)).st_mode & 0o777 == 0o600
        assert os.path.getsize(shm(name)) == size
        assert client.result("Stack.share", stack) == name
        values = sim.control("read_elements", key=unsigned_key(stack), start=299, count=2)[
            "values"
        ]
        assert values == expected_values(code, 299, 2)
        assert client.result("Measurement.stack", measurement, "Stack") == stack
        client.notify("Stack.delete", [stack])
        client.result("Orrery.version", 0)
        assert os.path.exists(shm(name))  # one reference left
        client.notify("Stack.delete", [stack])
        client.result("Orrery.version", 0)
        assert not os.path.exists(shm(name))
        client.notify("Measurement.delete", [measurement])


def test_data_written_through_the_segment_survive_it(sim):
    with sim.client() as client:
        stack = client.result("Orrery.active_stack", 0)  # Overview Confocal, uint16 64 x 48
        name = client.result("Stack.share", stack)
        with open(shm(name), "r+b") as segment:
            segment.write(struct.pack("<H", 4242))
        key = unsigned_key(stack)
        assert sim.control("read_elements", key=key, count=2)["values"] == [4242, 1]
        sim.control("write_elements", key=key, start=1, values=[7, 65535 + 2])
        with open(shm(name), "rb") as segment:
            assert segment.read(6) == struct.pack("<HHH", 4242, 7, 1)
    assert wait_for(lambda: not os.path.exists(shm(name)))  # the connection's references went with it
    assert sim.control("read_elements", key=key, count=3)["values"] == [4242, 7, 1]
    with sim.client() as client:
        again = client.result("Stack.share", client.result("Orrery.active_stack", 0))
        assert again != name
        with open(shm(again), "rb") as segment:
            assert segment.read(6) == struct.pack("<HHH", 4242, 7, 1)
        sim.control("stats")


def test_stack_too_large_to_share_still_has_its_description(sim):
    with sim.client() as client:
        measurement = client.result("Orrery.active_measurement", 0)
        stack = client.result("Measurement.create_stack", measurement, 1, [1 << 17, 1 << 16])
        assert client.result("Stack.number_of_elements", stack) == 1 << 33
        assert client.call("Stack.share", stack)[0]["error"] == (
            "Stack of 8589934592 bytes exceeds the limit of 1073741824 bytes"
        )
        with pytest.raises(RuntimeError, match="exceeds the limit"):
            sim.control("read_elements", key=unsigned_key(stack), count=1)


def test_empty_stack_has_an_empty_segment(sim):
    with sim.client() as client:
        stack = client.result(
            "Measurement.create_stack", client.result("Orrery.active_measurement", 0), 128, [4, 0]
        )
        name = client.result("Stack.share", stack)
        assert os.path.getsize(shm(name)) == 0
        sim.control("stats")


# ----------------------------------------------------------------------------------------------------
# Slots and measurements


def test_begin_and_end_calls_go_to_the_slots_of_each_connection(sim):
    with sim.client() as first, sim.client() as second, sim.client() as silent:
        measurement = first.result("Orrery.active_measurement", 0)
        first.result("Orrery.connect_begin", 0, 1, 0)
        first.result("Orrery.connect_end", 0, -2, 7)
        first.result("Orrery.connect_end", 0, -2, 7)  # a set: once
        second.result("Orrery.connect_end", 0, 1, 0)
        first.result("Orrery.start", 0, measurement)
        assert first.read(5)[1] == b'{"method":"call","params":1}'
        assert first.read(5)[1] == b'{"method":"call","params":-2}'
        assert second.read(5)[1] == b'{"method":"call","params":1}'
        assert no_message(first) and no_message(second, 0.01) and no_message(silent, 0.01)
        assert sim.control("connections")["connections"][0]["end"] == [[unsigned_key(-2), 7]]

        first.notify("erase", -2)
        second.result("Orrery.disconnect_end", 0, 1, 0)
        first.result("Orrery.start", 0, measurement)
        assert first.read(5)[1] == b'{"method":"call","params":1}'
        assert no_message(first) and no_message(second, 0.01)
        first.notify("Measurement.delete", [measurement])


def test_stop_ends_at_once_and_pause_keeps_the_time_left():
    with SimProcess("--measurement-time", "2") as sim, sim.client() as client:
        measurement = client.result("Orrery.active_measurement", 0)
        client.result("Orrery.connect_end", 0, 5, 0)
        client.result("Orrery.start", 0, measurement)
        assert (
            client.call("Orrery.start", 0, measurement)[0]["error"]
            == "Measurement 'Measurement 1' is already running"
        )
        started = time.monotonic()
        client.result("Orrery.stop", 0, measurement)
        assert client.read(5)[0] == {"method": "call", "params": 5}
        assert time.monotonic() - started < 1.5
        client.result("Orrery.stop", 0, measurement)  # not running: nothing
        assert no_message(client)

        client.result("Orrery.start", 0, measurement)
        time.sleep(1.0)
        client.result("Orrery.pause", 0, measurement)
        assert no_message(client, 1.5)  # past the full time: paused
        resumed = time.monotonic()
        client.result("Orrery.start", 0, measurement)
        assert client.read(5)[0] == {"method": "call", "params": 5}
        assert 0.3 < time.monotonic() - resumed < 1.9  # about the second left, not the full two


def test_control_fire_push_and_log(sim):
    with sim.client() as client:
        client.result("Orrery.connect_begin", 0, 77, 0)
        sim.control("fire", event="begin")
        assert client.read(5)[1] == b'{"method":"call","params":77}'
        sim.control("push", text='{"method":"call","params":9}{"x"')
        sim.control("push", text=":1}")
        assert client.read(5)[1] == b'{"method":"call","params":9}'
        assert client.read(5)[1] == b'{"x":1}'
        entries = sim.control("log")["entries"]
        assert (
            entries[0]["dir"] == "in"
            and entries[0]["text"] == '{"id":0,"method":"Orrery.connect_begin","params":[0,77,0]}'
        )
        assert entries[1]["dir"] == "out" and entries[1]["text"] == '{"id":0,"result":null}'
        client.notify("nonsense", 1)
        client.result("Orrery.version", 0)
        assert sim.control("stats")["counters"]["invalid_notifications"] == 1
    with pytest.raises(RuntimeError, match="unknown command"):
        sim.control("nonsense")


def test_reset_returns_to_the_starting_state():
    with SimProcess("--measurement-time", "30") as sim, sim.client() as client:
        client.result("Orrery.connect_end", 0, 5, 0)
        measurement = client.result("Orrery.active_measurement", 0)
        stack = client.result("Orrery.active_stack", 0)
        name = client.result("Stack.share", stack)
        client.result("Orrery.start", 0, measurement)
        client.result("Orrery.create_measurement", 0)
        client.result("Orrery.set_parameter", 0, "User/x", 1)
        sim.control("set", version="Other")
        sim.control("fault", method="Orrery.measurement_names", action="error")
        sim.control("reset")
        model = sim.control("model")
        assert [(m["name"], m["state"]) for m in model["measurements"]] == [("Measurement 1", "idle")]
        assert sim.control("faults")["rules"] == [] and sim.control("log")["entries"] == []
        assert client.result("Orrery.version", 0) == DEFAULT_VERSION
        assert client.result("Orrery.measurement_names", 0) == ["Measurement 1"]
        assert client.result("Orrery.parameter", 0, "User") == {}
        # What the connection held is closed, not gone, and keys go on: an old key names no new object.
        fresh = client.result("Orrery.active_measurement", 0)
        assert fresh != measurement and client.result("Measurement.name", measurement) == "Measurement 1"
        assert client.call("Orrery.start", 0, measurement)[0]["error"] == "Measurement 'Measurement 1' is closed"
        assert os.path.exists(shm(name))
        client.notify("Stack.delete", [stack])
        client.result("Orrery.version", 0)
        assert not os.path.exists(shm(name))
        # The running measurement ended without its end call; slots stay.
        assert sim.control("connections")["connections"][0]["end"] == [[5, 0]]
        client.result("Orrery.start", 0, fresh)
        client.result("Orrery.stop", 0, fresh)
        assert client.read(5)[0] == {"method": "call", "params": 5}
        assert no_message(client)


# ----------------------------------------------------------------------------------------------------
# Fault rules


def read_all(client, seconds=0.3):
    """Every byte that arrives until the host is quiet (or closes)."""
    data = b""
    client.sock.settimeout(seconds)
    try:
        while True:
            piece = client.sock.recv(1 << 20)
            if not piece:
                break
            data += piece
    except socket.timeout:
        pass
    return data


FAULTS = [
    # rule, request id, bytes the client receives
    ({"action": "no_reply"}, 4, b""),
    ({"action": "malformed"}, 4, b'{"id":4,"result":}'),
    (
        {"action": "raw", "text": '{"id":{id},"result":7}{"method":"call","params":3}'},
        4,
        b'{"id":4,"result":7}{"method":"call","params":3}',
    ),
    ({"action": "oversized", "size": 100000}, 4, b'{"id":4,"result":"' + b"x" * 100000 + b'"}'),
    ({"action": "id_kind", "kind": "double"}, 4, b'{"id":4.0,"result":"' + VERSION + b'"}'),
    ({"action": "id_kind", "kind": "string"}, 4, b'{"id":"4","result":"' + VERSION + b'"}'),
    ({"action": "id_kind", "kind": "null"}, 4, b'{"id":null,"result":"' + VERSION + b'"}'),
    ({"action": "id_kind", "kind": "missing"}, 4, b'{"result":"' + VERSION + b'"}'),
    ({"action": "id_kind", "kind": "integer"}, 4, b'{"id":1004,"result":"' + VERSION + b'"}'),
    ({"action": "error", "text": "Laser interlock open"}, 4, b'{"error":"Laser interlock open","id":4}'),
    (
        {"action": "error", "text": "", "with_result": True},
        4,
        b'{"error":"","id":4,"result":"' + VERSION + b'"}',
    ),
    ({"action": "result", "value": "7"}, 4, b'{"id":4,"result":"7"}'),
    ({"action": "result", "raw": "7.5"}, 4, b'{"id":4,"result":7.5}'),
    ({"action": "chunked", "chunk": 3}, 4, b'{"id":4,"result":"' + VERSION + b'"}'),
    (
        {"action": "call_before", "slots": [5, -1]},
        4,
        b'{"method":"call","params":5}{"method":"call","params":-1}{"id":4,"result":"' + VERSION + b'"}',
    ),
    (
        {"action": "call_after", "slots": [5]},
        4,
        b'{"id":4,"result":"' + VERSION + b'"}{"method":"call","params":5}',
    ),
]


@pytest.mark.parametrize("rule,request_id,received", FAULTS)
def test_fault_rules_shape_the_reply(sim, rule, request_id, received):
    with sim.client() as client:
        sim.control("fault", method="Orrery.version", **rule)
        client.send(b'{"id":%d,"method":"Orrery.version","params":[0]}' % request_id)
        assert read_all(client) == received
        client.next_id = 10
        assert client.result("Orrery.version", 0) == DEFAULT_VERSION  # the rule was used up


def test_chunked_reply_arrives_in_pieces(sim):
    reply = b'{"id":0,"result":"' + VERSION + b'"}'
    with sim.client() as client:
        sim.control("fault", method="Orrery.version", action="chunked", chunk=4, gap=0.05)
        sent = time.monotonic()
        client.send(b'{"id":0,"method":"Orrery.version","params":[0]}')
        received = b""
        client.sock.settimeout(10)
        while len(received) < len(reply):
            piece = client.sock.recv(1000)
            assert piece
            received += piece
        # The pieces are paced: however late the reader, the last one cannot come sooner.
        assert time.monotonic() - sent >= (len(reply) - 1) // 4 * 0.05
        assert received == reply


def test_delayed_reply_is_overtaken_and_coalesced_replies_share_a_write(sim):
    with sim.client() as client:
        sim.control("fault", method="Orrery.version", action="delay", delay=0.3)
        sim.control("fault", method="Orrery.measurement_names", action="coalesce", hold=2.0)
        client.send(b'{"id":0,"method":"Orrery.version","params":[0]}')
        client.send(b'{"id":1,"method":"Orrery.measurement_names","params":[0]}')
        client.send(b'{"id":2,"method":"Orrery.parameters","params":[0]}')
        first = client.sock.recv(100000)
        assert first.startswith(b'{"id":1,"result":["Measurement 1"]}{"id":2,"result":{')
        assert read_all(client, 1.0) == b'{"id":0,"result":"' + VERSION + b'"}'


def test_rule_matching_skip_times_and_connection(sim):
    with sim.client() as first, sim.client() as second:
        first.result("Orrery.version", 0)
        conn = sim.control("connections")["connections"][0]["id"]
        sim.control("fault", method="Orrery.version", action="error", skip=1, times=2, conn=conn)
        assert second.result("Orrery.version", 0) == DEFAULT_VERSION
        results = [first.call("Orrery.version", 0)[0] for _ in range(4)]
        assert ["error" in r for r in results] == [False, True, True, False]
        assert sim.control("faults")["rules"][0]["applied"] == 2
        sim.control("fault", action="error", times=None)
        assert all("error" in first.call("Orrery.measurement_names", 0)[0] for _ in range(3))
        sim.control("clear_faults")
        assert "result" in first.call("Orrery.version", 0)[0]
    with pytest.raises(RuntimeError, match="unknown fault action"):
        sim.control("fault", action="explode")


def test_control_disconnect_closes_connections(sim):
    with sim.client() as first, sim.client() as second:
        first.result("Orrery.version", 0)
        second.result("Orrery.version", 0)
        sim.control("push", text='{"method":"call","params":1}')
        conn = sim.control("connections")["connections"][0]["id"]
        assert sim.control("disconnect", conn=conn) == {"connections": [conn]}
        assert first.read(5)[1] == b'{"method":"call","params":1}'  # what was queued goes out first
        with pytest.raises(ConnectionError):
            first.read(5)
        assert second.result("Orrery.version", 0) == DEFAULT_VERSION


@pytest.mark.parametrize("action", ["close", "reset"])
def test_close_and_reset_end_the_connection_without_reply(sim, action):
    with sim.client() as client:
        sim.control("fault", method="Orrery.version", action=action)
        client.send(b'{"id":0,"method":"Orrery.version","params":[0]}')
        try:
            assert client.sock.recv(100) == b""
        except ConnectionResetError:
            assert action == "reset"
    with sim.client() as client:
        assert client.result("Orrery.version", 0) == DEFAULT_VERSION


def test_segment_faults(sim):
    with sim.client() as client:
        stack = client.result("Orrery.active_stack", 0)  # uint16, 64 x 48
        sim.control("fault", action="segment_missing")
        missing = client.result("Stack.share", stack)
        assert len(missing) == 36 and not os.path.exists(shm(missing))
        sim.control("fault", action="segment_slash")
        assert "/" in client.result("Stack.share", stack)
        sim.control("fault", action="segment_small")
        small = client.result("Stack.share", stack)
        assert os.path.getsize(shm(small)) == 64 * 48 * 2 - 2
        sim.control("fault", action="segment_small", shortfall=10**9)
        assert os.path.getsize(shm(client.result("Stack.share", stack))) == 0
        sim.control("fault", action="segment_sparse")
        sparse = client.result("Stack.share", stack)
        assert os.path.getsize(shm(sparse)) == 64 * 48 * 2 and os.stat(shm(sparse)).st_blocks == 0
        real = client.result("Stack.share", stack)
        assert os.path.getsize(shm(real)) == 64 * 48 * 2
        assert len(sim.control("stats")["segments"]) == 4
        client.notify("Stack.delete", [stack])
        client.result("Orrery.version", 0)
        assert not any(os.path.exists(shm(name)) for name in (small, sparse, real))


# ----------------------------------------------------------------------------------------------------
# The operations file


def test_operations_file_lists_every_operation_once():
    with open(os.path.join(TOOLS, "orrery_operations.json"), encoding="utf-8") as stream:
        document = json.load(stream)
    operations = document["operations"]
    counts = {i: sum(o["interface"] == i for o in operations) for i in document["interfaces"]}
    assert counts == {"Orrery": 21, "Measurement": 20, "Configuration": 9, "Stack": 23}
    signatures = [(o["interface"], o["name"], tuple(p["kind"] for p in o["params"])) for o in operations]
    assert len(set(signatures)) == 73
    overloaded = {(i, n) for i, n, _ in signatures if sum(s[:2] == (i, n) for s in signatures) > 1}
    assert overloaded == {
        ("Measurement", "configuration"),
        ("Measurement", "stack"),
        ("Configuration", "stack"),
    }
    kinds = {
        "int",
        "size",
        "double",
        "bool",
        "string",
        "value",
        "object",
        "strings",
        "doubles",
        "sizes",
        "measurement",
        "configuration",
        "stack",
        "slot",
        "void",
    }
    for operation in operations:
        assert {p["kind"] for p in operation["params"]} | {operation["result"]["kind"]} <= kinds


def test_every_listed_operation_is_served(sim):
    catalogue = Catalogue()
    with sim.client() as client:
        for method in catalogue.by_method:
            value, _ = client.call(method, 0)
            assert "Unknown method" not in value.get("error", ""), method


SAMPLE_ARGUMENTS = {
    "int": 0,
    "size": 0,
    "double": 1.5,
    "bool": True,
    "string": "",
    "value": {"a": [1, 2.5, "x", None]},
    "object": {"User": {"n": 1}},
    "strings": ["a"],
    "doubles": [2.0],
    "sizes": [2, 3],
    "slot": 99,
}
RESULT_CHECKS = {
    "void": lambda v: v is None,
    "string": lambda v: isinstance(v, str),
    "object": lambda v: isinstance(v, dict),
    "value": lambda v: True,
    "strings": lambda v: isinstance(v, list) and all(isinstance(e, str) for e in v),
    "doubles": lambda v: isinstance(v, list) and all(isinstance(e, float) for e in v),
    "sizes": lambda v: isinstance(v, list) and all(is_int(e) and e >= 0 for e in v),
    "int": is_int,
    "size": lambda v: is_int(v) and v >= 0,
    "double": lambda v: isinstance(v, float),
}


def test_every_operation_answers_with_its_result_kind(sim):
    """Every operation, called with arguments of its kinds on a measurement of its own."""
    catalogue = Catalogue()
    failures = []
    with sim.client() as client:
        measurement = client.result("Orrery.create_measurement", 0)
        keys = {
            "Orrery": 0,
            "Measurement": measurement,
            "Configuration": client.result("Measurement.active_configuration", measurement),
            "Stack": client.result("Measurement.create_stack", measurement, 1, [4, 3]),
        }
        spare = client.result("Measurement.clone", measurement, keys["Configuration"])
        objects = dict(keys, measurement=measurement, configuration=spare, stack=keys["Stack"])
        names = {
            "Measurement.configuration": "Configuration",
            "Measurement.stack": "Channel 1",
            "Configuration.stack": "Channel 1",
            "Orrery.measurement": "Measurement 1",
            "Orrery.open": "/tmp/x.msr",
            "Measurement.save_as": "/tmp/x.msr",
        }
        numbers = {"Measurement.create_stack": 1}  # a type code
        skipped = {"Orrery.close", "Measurement.remove"}  # run last, they end the objects they take
        handed = []
        for operation in catalogue.operations:
            method = operation["method"]
            if method in skipped:
                continue
            arguments = []
            for parameter in operation["params"]:
                kind = parameter["kind"]
                if kind in objects:
                    arguments.append(objects[kind])
                elif kind == "string" and method in names:
                    arguments.append(names[method])
                elif kind == "string" and parameter["name"] in ("at", "path") and "parameter" in method:
                    arguments.append("User/n" if method.endswith("set_parameter") else "")
                elif kind == "int" and method in numbers:
                    arguments.append(numbers[method])
                else:
                    arguments.append(SAMPLE_ARGUMENTS[kind])
            if method == "Orrery.pause":
                client.call("Orrery.start", 0, measurement)  # running again, unless it still runs
            value, _ = client.call(method, keys[operation["interface"]], *arguments)
            result_kind = operation["result"]["kind"]
            ok = "result" in value and "error" not in value
            if ok and result_kind in ("measurement", "configuration", "stack"):
                handed.append((result_kind.capitalize(), value["result"]))
                ok = is_int(value["result"])
            elif ok:
                ok = RESULT_CHECKS[result_kind](value["result"])
            if not ok:
                failures.append("%s%r -> %r" % (method, arguments, value))
        client.result("Measurement.remove", measurement, spare)
        client.result("Orrery.close", 0, measurement)
        handed += [
            ("Measurement", measurement),
            ("Configuration", keys["Configuration"]),
            ("Stack", keys["Stack"]),
            ("Configuration", spare),
        ]
        for interface, key in handed:
            client.notify(interface + ".delete", [key])
        client.result("Orrery.version", 0)  # a round trip: the deletes before it are handled
        stats = sim.control("stats")
    assert failures == []
    assert stats["refs"] == {} and "unbalanced_deletes" not in stats["counters"]
