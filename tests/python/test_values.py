"""Value conversion between Python objects and JSON values, both ways, through an in-process host."""
import enum
import math

import pytest


class Colour(enum.IntEnum):
    RED = 1


# (value sent, value read back): every kind of both tables.
ROUND_TRIPS = [
    (None, None), (True, True), (False, False), (0, 0), (-1, -1), (Colour.RED, 1),
    ((1 << 63) - 1, (1 << 63) - 1), (-(1 << 63), -(1 << 63)), (1.0, 1.0), (2.5, 2.5), (math.inf, math.inf),
    (b"ab\x00cd", "ab\x00cd"), ("ab\x00cd", "ab\x00cd"), ("caf\u00e9 \U0001f600", "caf\u00e9 \U0001f600"), (b"", ""),
    ([], []), ({}, {}), ([1, 2.5, None, True, "x"], [1, 2.5, None, True, "x"]),
    ({b"x": [1, 2.5, None, True]}, {b"x": [1, 2.5, None, True]}),
    ([{b"ome:a": 1}, {b"b:c:d": 2}], [{b"a": 1}, {b"c:d": 2}]),
    ({b"ome:Image": 1, b"Image": 2}, {b"Image": 1}),
    ({b"": {b"a": 1, b"b": 2}, b"b": 3}, {b"a": 1, b"b": 3}),
    ({b"": None, b"k": 1}, {b"k": 1}),
    ({b"ome:": 1}, {b"": 1}),
    ({b"ab\x00cd": 1}, {b"ab\x00cd": 1}),
    ({b"a\x00first": 1, b"a\x00second": 2}, {b"a\x00first": 1, b"a\x00second": 2}),
]


@pytest.mark.parametrize("sent, expected", ROUND_TRIPS)
def test_round_trip(in_process, sent, expected):
    in_process.set_parameter("p", sent)
    value = in_process.parameter("p")
    assert value == expected
    assert type(value) is type(expected)


def test_nan_survives(in_process):
    in_process.set_parameter("p", math.nan)
    assert math.isnan(in_process.parameter("p"))


def test_double_whole_number_stays_float(in_process):
    in_process.set_parameter("p", 2.0)
    assert repr(in_process.parameter("p")) == "2.0"


class Text(str):
    pass


class Number(float):
    pass


def test_subclasses_convert_as_their_base(in_process):
    in_process.set_parameter("p", [Text("t"), Number(0.5)])
    assert in_process.parameter("p") == ["t", 0.5]


# (value, exception, text): refused values; nothing is stored.
REFUSED = [
    (1 << 63, RuntimeError, "Value conversion overflow"),
    (-(1 << 63) - 1, RuntimeError, "Value conversion overflow"),
    ((1, 2), RuntimeError, "Unsupported value type"),
    ({1}, RuntimeError, "Unsupported value type"),
    (bytearray(b"x"), RuntimeError, "Unsupported value type"),
    ([1, (2,)], RuntimeError, "Unsupported value type"),
    ({b"k": {1}}, RuntimeError, "Unsupported value type"),
    ({"k": 1}, RuntimeError, "Dict keys must be bytes"),
    ("\ud800", UnicodeEncodeError, "surrogates not allowed"),
]


@pytest.mark.parametrize("value, exception, text", REFUSED)
def test_refused_values(in_process, value, exception, text):
    in_process.set_parameter("p", "kept")
    with pytest.raises(exception, match=text):
        in_process.set_parameter("p", value)
    assert in_process.parameter("p") == "kept"


def test_deep_and_cyclic_values_fail_in_order(in_process):
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        in_process.set_parameter("p", deep)
    cyclic = []
    cyclic.append(cyclic)
    with pytest.raises(RecursionError):
        in_process.set_parameter("p", cyclic)
    nested = {}
    nested[b"self"] = nested
    with pytest.raises(RecursionError):
        in_process.set_parameter("p", nested)


def test_deep_results_fail_in_order(in_process):
    import sys
    value = 1
    for _ in range(500):
        value = [value]
    in_process.set_parameter("p", value)  # the host holds it; reading it back nests too deeply
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(300)
    try:
        with pytest.raises(RecursionError):
            in_process.parameter("p")
    finally:
        sys.setrecursionlimit(limit)


def test_invalid_utf8_fails_on_the_way_back(in_process):
    in_process.set_parameter("p", b"\xff")
    with pytest.raises(UnicodeDecodeError):
        in_process.parameter("p")
    in_process.set_parameter("p", [1, {b"k": b"\xfe"}])
    with pytest.raises(UnicodeDecodeError):
        in_process.parameter("p")


def test_empty_named_member_must_hold_an_object(in_process):
    in_process.set_parameter("p", {b"": 5})
    with pytest.raises(RuntimeError, match="^bad cast$"):
        in_process.parameter("p")


def test_object_arguments_need_a_dict(in_process):
    for value in ([], "x", None):
        with pytest.raises(RuntimeError, match="Unsupported value type"):
            in_process.set_parameters(value)
    in_process.set_parameters({b"a": 1})
    assert in_process.parameters() == {b"a": 1}
    assert in_process.parameter("") == {b"a": 1}


def test_text_arguments(in_process):
    in_process.set_parameter(b"bytes", 1)
    assert in_process.parameter("bytes") == 1
    with pytest.raises(RuntimeError, match="^bad cast$"):
        in_process.parameter(3)
    with pytest.raises(RuntimeError, match="Empty parameter path"):
        in_process.set_parameter(None, 1)
