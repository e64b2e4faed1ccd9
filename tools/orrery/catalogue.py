"""The operations of orrery_operations.json, the kinds of their arguments, and object keys on the wire.

Standard library only.
"""

import collections
import json
import os

from . import wire

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPERATIONS_FILE = os.path.join(TOOLS, "orrery_operations.json")
UINT64 = 1 << 64
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


class HostError(Exception):
    """A failed operation: its text goes back to the client as the reply's "error"."""


def signed_key(key):
    """The wire form of an unsigned 64-bit key or slot id."""
    return key - UINT64 if key >= 1 << 63 else key


def unsigned_key(value):
    return value + UINT64 if value < 0 else value



class Catalogue:
    """The operations of orrery_operations.json: argument checking and result kinds by wire method."""

    def __init__(self, path=OPERATIONS_FILE):
        with open(path, encoding="utf-8") as stream:
            document = json.load(stream)
        self.interfaces = document["interfaces"]
        self.operations = document["operations"]
        self.by_method = collections.OrderedDict()
        for operation in self.operations:
            method = "%s.%s" % (operation["interface"], operation["name"])
            operation["method"] = method
            self.by_method.setdefault(method, []).append(operation)

    def signature_text(self, operation):
        return "[key%s]" % "".join(", " + p["kind"] for p in operation["params"])

    def match(self, method, args, resolve):
        """The operation of `method` whose parameter kinds the arguments fit, and the converted args."""
        overloads = self.by_method[method]
        for operation in overloads:
            params = operation["params"]
            if len(params) != len(args):
                continue
            try:
                return operation, [convert_argument(p["kind"], a, resolve) for p, a in zip(params, args)]
            except Mismatch:
                continue
            except HostError:
                if len(overloads) == 1:
                    raise
        raise HostError(
            "Invalid parameters for %s: expected %s"
            % (method, " or ".join(self.signature_text(o) for o in overloads))
        )


class Mismatch(Exception):
    pass


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _check_value(value):
    """A JSON value that can be stored and written back: integers within 64 bits."""
    if is_int(value):
        if not wire.INT64_MIN <= value <= wire.INT64_MAX:
            raise Mismatch()
    elif isinstance(value, list):
        for element in value:
            _check_value(element)
    elif isinstance(value, dict):
        for element in value.values():
            _check_value(element)
    return value


def _size(value):
    if not is_int(value) or not 0 <= value <= wire.INT64_MAX:
        raise Mismatch()
    return value


def convert_argument(kind, value, resolve):
    if kind == "int":
        if not is_int(value) or not INT32_MIN <= value <= INT32_MAX:
            raise Mismatch()
        return value
    if kind == "size":
        return _size(value)
    if kind == "double":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise Mismatch()
        return float(value)
    if kind == "bool":
        if not isinstance(value, bool):
            raise Mismatch()
        return value
    if kind == "string":
        if not isinstance(value, str):
            raise Mismatch()
        return value
    if kind == "value":
        return _check_value(value)
    if kind == "object":
        if not isinstance(value, dict):
            raise Mismatch()
        return _check_value(value)
    if kind in ("strings", "doubles", "sizes"):
        if not isinstance(value, list):
            raise Mismatch()
        return [convert_argument(kind[:-1], element, resolve) for element in value]
    if kind in ("measurement", "configuration", "stack", "slot"):
        if not is_int(value) or not wire.INT64_MIN <= value < UINT64:
            raise Mismatch()
        key = unsigned_key(value)
        return key if kind == "slot" else resolve(key, kind.capitalize())
    raise ValueError("unknown parameter kind %r" % kind)


