#!/usr/bin/python3
"""orrery_sim.py -- a stand-in for the acquisition host Orrery, serving the remote-control protocol.

Run:   /usr/bin/python3 tools/orrery_sim.py [--port 12345] [--control-port 0] [--measurement-time 0.1]
                                             [--key-base 1] [--exit-with-stdin] (see --help)
Check: /usr/bin/python3 tools/orrery_sim.py --self-test
Tests: SimProcess below runs it as a child on ephemeral ports (control(), client()); RawClient speaks
       the protocol byte for byte. --exit-with-stdin ends it with its parent's pipe.

It listens on 127.0.0.1 and ::1 (TCP_NODELAY, any number of connections), answers every operation
listed in orrery_operations.json beside this file, and prints one line once it listens:

    orrery_sim listening port=<port> control_port=<port> pid=<pid>

Object model. The application is key 0. It holds measurements, a measurement holds configurations
(one of them active), a configuration holds stacks; a measurement's stacks are those of its
configurations in order, followed by the stacks made with create_stack. Every object has one key for
its whole life; keys are handed out from --key-base on (from 2^63 on they are written as negative
integers). Each object result counts one reference for the connection that received it, each
"<Interface>.delete" releases one; a connection's references go when it closes. An object no longer
in the model (a closed measurement, a removed configuration) is forgotten when its references reach 0.
Parameter paths name nested members separated by "/"; the empty path is the whole tree.

Measurements. start sends {"method":"call","params":<slot>} to every begin slot of every connection,
and after --measurement-time seconds to every end slot; pause keeps the time left, start resumes it;
stop ends a running or paused measurement at once. Slots are kept per connection
(connect_begin/connect_end add, disconnect_* and "erase" remove).

Stacks. Stack.share moves the stack's data into a POSIX shared-memory segment /dev/shm/<uuid>
(mode 0600, exactly number of elements x element size bytes) and answers the same name until the
stack's references reach 0; then the data go back into the process and the segment is removed.
Segments are also removed when the program ends (SIGINT, SIGTERM, shutdown). Data start as the
pattern: element i holds i, wrapped to the width of an integer type (two's complement), converted for
a float type, and i - i*j for a complex type.

Control channel (127.0.0.1, one JSON object per line each way; replies carry "ok"):
  {"cmd":"ping"}  {"cmd":"stats"}  {"cmd":"model"}  {"cmd":"connections"}  {"cmd":"shutdown"}
  {"cmd":"log"[,"conn":id][,"clear":true]}: the last messages in and out (and faults seen), as text
      and base64, per connection
  {"cmd":"push","text"|"base64":...[,"conn":id]}: raw bytes to one or all connections
  {"cmd":"fire","event":"begin"|"end"[,"conn":id]}: call the begin or end slots
  {"cmd":"disconnect"[,"conn":id][,"reset":true]}: close one or all connections (after what is queued)
  {"cmd":"read_elements","key":k[,"start":0][,"count":n]}: a stack's elements ([re, im] when complex;
      keys here are unsigned)
  {"cmd":"write_elements","key":k,"start":0,"values":[...]}
  {"cmd":"set","measurement_time":s|"version":text|"next_key":n}
  {"cmd":"fault", ...rule...} -> {"rule":id};  {"cmd":"faults"};  {"cmd":"clear_faults"}
A fault rule applies to the requests it matches: "method" (a wire method, default any), "conn",
"skip" (matches to let pass first, default 0), "times" (default 1, null for always), "delay" (seconds
before the reply is written, 0.1 for the action delay; later replies overtake it), and "action":
  delay | no_reply | close | reset | malformed [text] | raw text|base64 | oversized [size] |
  id_kind kind=double|string|null|missing|integer [value] | error [text] [with_result] |
  result value|raw | chunked [chunk=1] [gap=0.002] | coalesce [hold=0.5] |
  call_before slots=begin|end|[ids] | call_after slots=... |
  segment_missing [name] | segment_slash [name] | segment_small [shortfall] |
  segment_sparse (the stack's size, no page reserved)   (Stack.share only)
In raw and malformed texts "{id}" stands for the request's id.

Standard library only.
"""

import argparse
import asyncio
import base64
import collections
import copy as copy_module
import errno
import itertools
import json
import math
import mmap
import os
import signal
import socket
import stat
import struct
import sys
import threading
import time
import traceback
import uuid
from array import array

import orrery_wire as wire

HERE = os.path.dirname(os.path.abspath(__file__))
OPERATIONS_FILE = os.path.join(HERE, "orrery_operations.json")
SHM_DIR = "/dev/shm"
DEFAULT_PORT = 12345
DEFAULT_VERSION = "Orrery 1.0 (simulated)"
UINT64 = 1 << 64
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1
LOG_LIMIT = 20000  # messages kept
LOG_ENTRY_LIMIT = 1 << 20  # bytes kept of one message


class HostError(Exception):
    """A failed operation: its text goes back to the client as the reply's "error"."""


def signed_key(key):
    """The wire form of an unsigned 64-bit key or slot id."""
    return key - UINT64 if key >= 1 << 63 else key


def unsigned_key(value):
    return value + UINT64 if value < 0 else value


# ----------------------------------------------------------------------------------------------------
# Element types and the data pattern


class ElementType:
    """One element type of remote stacks: its code, its OME name and its layout (struct codes)."""

    def __init__(self, code, ome, struct_code, complex_=False):
        self.code, self.ome, self.struct_code, self.complex = code, ome, struct_code, complex_
        self.size = struct.calcsize(struct_code) * (2 if complex_ else 1)
        self.is_float = struct_code in "fd"

    def pattern(self, start, count):
        """The bytes of elements start .. start+count-1 of the initial data."""
        stop = start + count
        if self.complex:
            data = array(self.struct_code, bytes(count * self.size))
            data[0::2] = array(self.struct_code, range(start, stop))
            data[1::2] = array(self.struct_code, range(-start, -stop, -1))
        elif self.is_float:
            data = array(self.struct_code, range(start, stop))
        else:
            # Integers wrap to their width; the unsigned form has the same bytes as two's complement.
            period = 1 << (8 * self.size)
            data = array(self.struct_code.upper())
            index = start
            while index < stop:
                low = index % period
                n = min(stop - index, period - low)
                data.extend(range(low, low + n))
                index += n
        if sys.byteorder != "little":
            data.byteswap()
        return data.tobytes()

    def unpack(self, buffer, start, count):
        """Elements as numbers, a complex one as [real, imaginary]."""
        values = struct.unpack_from(
            "<%d%s" % (count * (2 if self.complex else 1), self.struct_code), buffer, start * self.size
        )
        if self.complex:
            return [[values[i], values[i + 1]] for i in range(0, len(values), 2)]
        return list(values)

    def pack(self, values):
        """The bytes of elements given as unpack gives them; integers wrap to the element's width."""
        flat = []
        for value in values:
            if self.complex:
                real, imag = value if isinstance(value, list) else (value, 0.0)
                flat += [float(real), float(imag)]
            elif self.is_float:
                flat.append(float(value))
            else:
                bits = 8 * self.size
                value = int(value) % (1 << bits)
                signed = self.struct_code.islower() and value >= 1 << (bits - 1)
                flat.append(value - (1 << bits) if signed else value)
        return struct.pack("<%d%s" % (len(flat), self.struct_code), *flat)


ELEMENT_TYPES = {
    t.code: t
    for t in (
        ElementType(1, "uint8", "B"),
        ElementType(2, "int8", "b"),
        ElementType(4, "uint16", "H"),
        ElementType(8, "int16", "h"),
        ElementType(16, "uint32", "I"),
        ElementType(32, "int32", "i"),
        ElementType(64, "float", "f"),
        ElementType(128, "double", "d"),
        ElementType(0x40000040, "complex", "f", complex_=True),
        ElementType(0x40000080, "double-complex", "d", complex_=True),
    )
}
assert array("I").itemsize == 4 and array("H").itemsize == 2


class Segment:
    """One POSIX shared-memory segment of exactly `size` bytes, created and owned by this program."""

    def __init__(self, size, name=None):
        self.name = name or str(uuid.uuid4())
        self.path = os.path.join(SHM_DIR, self.name)
        self.size = size
        self.map = None
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            if size:
                try:
                    # Reserve the pages now, so a full /dev/shm is an error here, not a SIGBUS later.
                    os.posix_fallocate(fd, 0, size)
                except OSError as error:
                    if error.errno not in (errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS):
                        raise
                os.ftruncate(fd, size)
                self.map = mmap.mmap(fd, size)
        except BaseException:
            os.close(fd)
            self.unlink()
            raise
        os.close(fd)

    def unlink(self):
        if self.map is not None:
            self.map.close()
            self.map = None
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


# ----------------------------------------------------------------------------------------------------
# The operations catalogue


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
            except _Mismatch:
                continue
            except HostError:
                if len(overloads) == 1:
                    raise
        raise HostError(
            "Invalid parameters for %s: expected %s"
            % (method, " or ".join(self.signature_text(o) for o in overloads))
        )


class _Mismatch(Exception):
    pass


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _check_value(value):
    """A JSON value that can be stored and written back: integers within 64 bits."""
    if _is_int(value):
        if not wire.INT64_MIN <= value <= wire.INT64_MAX:
            raise _Mismatch()
    elif isinstance(value, list):
        for element in value:
            _check_value(element)
    elif isinstance(value, dict):
        for element in value.values():
            _check_value(element)
    return value


def _size(value):
    if not _is_int(value) or not 0 <= value <= wire.INT64_MAX:
        raise _Mismatch()
    return value


def convert_argument(kind, value, resolve):
    if kind == "int":
        if not _is_int(value) or not INT32_MIN <= value <= INT32_MAX:
            raise _Mismatch()
        return value
    if kind == "size":
        return _size(value)
    if kind == "double":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise _Mismatch()
        return float(value)
    if kind == "bool":
        if not isinstance(value, bool):
            raise _Mismatch()
        return value
    if kind == "string":
        if not isinstance(value, str):
            raise _Mismatch()
        return value
    if kind == "value":
        return _check_value(value)
    if kind == "object":
        if not isinstance(value, dict):
            raise _Mismatch()
        return _check_value(value)
    if kind in ("strings", "doubles", "sizes"):
        if not isinstance(value, list):
            raise _Mismatch()
        return [convert_argument(kind[:-1], element, resolve) for element in value]
    if kind in ("measurement", "configuration", "stack", "slot"):
        if not _is_int(value) or not wire.INT64_MIN <= value < UINT64:
            raise _Mismatch()
        key = unsigned_key(value)
        return key if kind == "slot" else resolve(key, kind.capitalize())
    raise ValueError("unknown parameter kind %r" % kind)


# ----------------------------------------------------------------------------------------------------
# Object model


def unique_name(base, taken):
    if base not in taken:
        return base
    for n in itertools.count(2):
        name = "%s (%d)" % (base, n)
        if name not in taken:
            return name


def get_path(tree, path):
    node = tree
    if path == "":
        return node
    for part in path.split("/"):
        if not isinstance(node, dict) or part not in node:
            raise HostError("Unknown parameter '%s'" % path)
        node = node[part]
    return node


def set_path(tree, path, value):
    if path == "":
        raise HostError("Cannot set the parameter at the empty path")
    parts = path.split("/")
    node = tree
    for depth, part in enumerate(parts[:-1]):
        child = node.setdefault(part, {})
        if not isinstance(child, dict):
            raise HostError("Parameter '%s' is not an object" % "/".join(parts[: depth + 1]))
        node = child
    node[parts[-1]] = value


def merge(tree, update):
    """Members of `update` replace those of `tree`; objects in both are merged member by member."""
    for name, value in update.items():
        if isinstance(value, dict) and isinstance(tree.get(name), dict):
            merge(tree[name], value)
        else:
            tree[name] = value


class HostObject:
    interface = None

    def __init__(self, model):
        self.model = model
        self.key = model.register(self)
        self.refs = 0  # object results received by all connections and not yet deleted
        self.attached = True  # reachable from the application

    def children(self):
        return []

    def detach(self):
        self.attached = False
        for child in self.children():
            child.detach()
        self.model.collect(self)


class Stack(HostObject):
    interface = "Stack"
    AXIS_LABELS = ("x", "y", "z", "t", "c")

    def __init__(self, model, name, type_code, sizes):
        super().__init__(model)
        self.name = name
        self.description = ""
        self.type = ELEMENT_TYPES[type_code]
        self.sizes = list(sizes)
        self.labels = [self.AXIS_LABELS[d] if d < 5 else "d%d" % d for d in range(len(sizes))]
        self.lengths = [s * 2e-8 for s in sizes]  # 20 nm pixels, in metres
        self.offsets = [0.0] * len(sizes)
        self.private = None  # the data while not shared; None while they are still the pattern
        self.segment = None
        self.extra_segments = []  # segments made for fault rules, removed with the real one

    @property
    def number_of_elements(self):
        return math.prod(self.sizes)

    @property
    def nbytes(self):
        return self.number_of_elements * self.type.size

    def axis(self, dimension):
        if not 0 <= dimension < len(self.sizes):
            raise HostError("Invalid axis specified!")
        return dimension

    def check_data_size(self):
        limit = self.model.host.max_stack_bytes
        if self.nbytes > limit:
            raise HostError("Stack of %d bytes exceeds the limit of %d bytes" % (self.nbytes, limit))

    def buffer(self):
        """The stack's data as a writable buffer (the segment's mapping while it is shared)."""
        if self.segment is not None:
            return self.segment.map if self.segment.map is not None else bytearray()
        if self.private is None:
            self.check_data_size()
            self.private = bytearray(self.type.pattern(0, self.number_of_elements))
        return self.private

    def share(self):
        if self.segment is None:
            self.check_data_size()
            segment = _create_segment(self.nbytes)
            try:
                if segment.map is not None and self.private is not None:
                    segment.map[:] = self.private
                elif segment.map is not None:
                    _fill_pattern(segment, self.type, self.number_of_elements)
            except BaseException:
                segment.unlink()
                raise
            self.segment, self.private = segment, None
            self.model.host.stats["segments_created"] += 1
        return self.segment.name

    def unshare(self):
        if self.segment is not None:
            if self.segment.map is not None:
                self.private = bytearray(self.segment.map)
            self.segment.unlink()
            self.segment = None
            self.model.host.stats["segments_removed"] += 1
        for extra in self.extra_segments:
            extra.unlink()
        self.extra_segments = []

    def meta_data(self):
        sizes = self.sizes + [1] * (5 - len(self.sizes))
        pixels = {
            "ID": "Pixels:0",
            "DimensionOrder": "XYZTC",
            "Type": self.type.ome,
            "SizeX": sizes[0],
            "SizeY": sizes[1],
            "SizeZ": sizes[2],
            "SizeT": sizes[3],
            "SizeC": sizes[4],
            "": {"ome:MetadataOnly": {}},
        }
        for axis, letter in enumerate("XYZ"):
            if axis < len(self.sizes) and self.sizes[axis] and self.lengths[axis] > 0:
                pixels["PhysicalSize" + letter] = self.lengths[axis] / self.sizes[axis] * 1e6
                pixels["PhysicalSize%sUnit" % letter] = "\u00b5m"
        return {
            "ID": "Image:0",
            "Name": self.name,
            "": {"ome:Description": self.description, "ome:Pixels": pixels},
        }


def _create_segment(size):
    try:
        return Segment(size)
    except OSError as error:
        raise HostError("Cannot create shared memory of %d bytes: %s" % (size, error.strerror))


def _sparse_segment(size):
    """A segment of `size` bytes with no page reserved (all holes), as a careless host leaves it: on a
    full /dev/shm its first write raises SIGBUS in whoever writes. It goes with the stack's segment."""
    segment = Segment.__new__(Segment)
    segment.name = str(uuid.uuid4())
    segment.path = os.path.join(SHM_DIR, segment.name)
    segment.size = size
    segment.map = None
    fd = os.open(segment.path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        os.ftruncate(fd, size)
    except BaseException:
        segment.unlink()
        raise
    finally:
        os.close(fd)
    return segment


def _fill_pattern(segment, element_type, count, chunk=1 << 20):
    for start in range(0, count, chunk):
        n = min(chunk, count - start)
        offset = start * element_type.size
        segment.map[offset : offset + n * element_type.size] = element_type.pattern(start, n)


class Configuration(HostObject):
    interface = "Configuration"

    def __init__(self, model, measurement, name):
        super().__init__(model)
        self.measurement = measurement
        self.name = name
        self.parameters = {"Scan": {"PixelSize": 2e-08, "DwellTime": 1e-05, "Lines": 1}, "Channels": 1}
        self.stacks = []

    def children(self):
        return list(self.stacks)


def _pick(items, which, what):
    if isinstance(which, int):
        if not 0 <= which < len(items):
            raise HostError("Invalid %s index %d" % (what, which))
        return items[which]
    for item in items:
        if item.name == which:
            return item
    raise HostError("No %s named '%s'" % (what, which))


class Measurement(HostObject):
    interface = "Measurement"

    def __init__(self, model, name):
        super().__init__(model)
        self.name = name
        self.parameters = {"Acquisition": {"Averages": 1, "Frames": 1, "Mode": "xyz"}, "Comment": ""}
        self.configurations = []
        self.active = None
        self.created = []  # stacks made with create_stack
        self.state = "idle"  # idle, running, paused
        self.time_left = 0.0  # seconds until the end, while running or paused
        self.started = 0.0  # event-loop time of the last start or resume
        self.timer = None
        self.saved = []  # (path, compression) of every save_as
        self.path = None  # the path it was opened from
        self.updates = 0

    def children(self):
        return self.configurations + self.created

    @property
    def stacks(self):
        return [s for c in self.configurations for s in c.stacks] + self.created

    def add_configuration(self, name, stacks=()):
        configuration = Configuration(
            self.model, self, unique_name(name, {c.name for c in self.configurations})
        )
        self.configurations.append(configuration)
        for stack_name, type_code, sizes in stacks:
            configuration.stacks.append(self.new_stack(stack_name, type_code, sizes))
        if self.active is None:
            self.active = configuration
        return configuration

    def new_stack(self, name, type_code, sizes):
        return Stack(self.model, unique_name(name, {s.name for s in self.stacks}), type_code, sizes)

    def own(self, configuration):
        if configuration not in self.configurations:
            raise HostError(
                "Configuration '%s' is not part of measurement '%s'" % (configuration.name, self.name)
            )
        return configuration

    def check_open(self):
        if not self.attached:
            raise HostError("Measurement '%s' is closed" % self.name)


class Application(HostObject):
    interface = "Orrery"

    def __init__(self, model):
        super().__init__(model)
        self.parameters = {
            "Hardware": {
                "Laser": {"On": False, "Power": 0.5, "Wavelength": 7.75e-07},
                "Stage": {"X": 0.0, "Y": 0.0, "Z": 0.0},
            },
            "User": {},
        }
        self.device_drivers = {
            "Camera": {"Model": "SimCam 2048", "Serial": "SC-0001", "Version": "2.1"},
            "Laser": {"Model": "SimLaser 775", "Serial": "SL-0002", "Version": "1.4"},
            "Stage": {"Model": "SimStage XYZ", "Serial": "SS-0003", "Version": "3.0"},
        }
        self.measurements = []
        self.active = None

    def children(self):
        return list(self.measurements)


class Model:
    """Objects by key, with their references; the application is key 0."""

    def __init__(self, host, key_base):
        self.host = host
        self.objects = {}
        self.next_key = 0
        self.app = Application(self)
        self.next_key = key_base % UINT64 or 1
        self.counter = 0  # for "Measurement N" names
        first = self.new_measurement()
        first.add_configuration(
            "Overview", [("Overview Confocal", 4, [64, 48]), ("Overview Widefield", 1, [32, 24])]
        )
        first.add_configuration(
            "Detail", [("Detail STED", 64, [40, 30, 5]), ("Detail Phase", 0x40000040, [16, 8])]
        )
        self.app.active = first

    def register(self, obj):
        key = self.next_key
        while key in self.objects:
            key = (key + 1) % UINT64 or 1
        self.next_key = (key + 1) % UINT64 or 1
        self.objects[key] = obj
        return key

    def new_measurement(self, name=None):
        if name is None:
            self.counter += 1
            name = "Measurement %d" % self.counter
        measurement = Measurement(self, unique_name(name, {m.name for m in self.app.measurements}))
        self.app.measurements.append(measurement)
        return measurement

    def resolve(self, key, interface):
        obj = self.objects.get(key)
        if obj is None:
            raise HostError("Unknown object key %d" % key)
        if obj.interface != interface:
            raise HostError(
                "Object key %d is not a%s %s" % (key, "n" if interface[0] in "AEIOU" else "", interface)
            )
        return obj

    def collect(self, obj):
        """Releases what nobody uses: a stack's segment at 0 references, a detached object's key."""
        if obj.refs:
            return
        if isinstance(obj, Stack):
            obj.unshare()
        if not obj.attached and obj.key:
            self.objects.pop(obj.key, None)


# ----------------------------------------------------------------------------------------------------
# Fault rules

ACTIONS = set(
    "delay no_reply close reset malformed raw oversized id_kind error result chunked coalesce"
    " call_before call_after segment_missing segment_slash segment_small segment_sparse".split()
)


ID_KINDS = {"double", "string", "null", "missing", "integer"}


class FaultRule:
    _ids = itertools.count(1)

    def __init__(self, spec):
        self.spec = dict(spec)
        self.action = spec.get("action", "delay")
        if self.action not in ACTIONS:
            raise ValueError("unknown fault action %r" % self.action)
        self.method = spec.get("method", "*")
        if self.action.startswith("segment_"):
            self.method = "Stack.share"
        self.conn = spec.get("conn")
        self.skip = int(spec.get("skip", 0))
        self.times = spec.get("times", 1)
        self.delay = float(spec.get("delay", 0.0))
        if self.action == "raw" and "text" not in spec and "base64" not in spec:
            raise ValueError("a raw fault needs text or base64")
        if self.action == "id_kind" and spec.get("kind", "double") not in ID_KINDS:
            raise ValueError("id kind must be one of %s" % ", ".join(sorted(ID_KINDS)))
        self.id = next(self._ids)
        self.applied = 0

    def matches(self, method, conn):
        if self.times is not None and self.applied >= self.times:
            return False
        if self.method not in ("*", method) or (self.conn is not None and self.conn != conn.id):
            return False
        if self.skip:
            self.skip -= 1
            return False
        return True

    def raw_text(self, id_text, default):
        """The rule's text (or the default), with "{id}" standing for the request's id."""
        if "base64" in self.spec:
            text = base64.b64decode(self.spec["base64"])
        elif "text" in self.spec:
            text = wire.text_bytes(self.spec["text"])
        else:
            text = default
        return text.replace(b"{id}", id_text)

    def describe(self):
        return dict(self.spec, id=self.id, applied=self.applied)


# ----------------------------------------------------------------------------------------------------
# Connections


class Connection(asyncio.Protocol):
    def __init__(self, host):
        self.host = host
        self.id = next(host.connection_ids)
        self.transport = None
        self.peer = None
        self.framer = wire.Framer(host.max_message)
        self.refs = collections.Counter()  # key -> object results not yet deleted
        self.begin = {}  # slot id -> flag, in connection order
        self.end = {}
        self.queue = collections.deque()  # (bytes, pause after writing them)
        self.pumping = False
        self.closing = None  # None, "close" or "reset" once the queue is written
        self.held = []  # messages held back to go out with the next write
        self.hold_timer = None
        self.closed = False

    # asyncio callbacks

    def connection_made(self, transport):
        self.transport = transport
        sock = transport.get_extra_info("socket")
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.peer = transport.get_extra_info("peername")
        self.host.connections[self.id] = self
        self.host.stats["connections"] += 1

    def data_received(self, data):
        fault = None
        try:
            messages = self.framer.feed(data)
        except wire.WireError as error:
            messages, fault = error.messages, error
        for message in messages:
            if self.closed or self.closing:
                return
            try:
                self.host.handle_message(self, message)
            except Exception:  # a fault of the simulator: shown on stderr, the connection is ended
                traceback.print_exc()
                self.host.stats["internal_errors"] += 1
                self.abort()
                return
        if fault is not None and not self.closed:
            # Nothing after text that is not JSON can be trusted: the stream has lost its framing.
            self.host.stats["protocol_errors"] += 1
            self.host.record(self, "error", wire.text_bytes(str(fault)))
            self.abort()

    def connection_lost(self, exc):
        self.closed = True
        if self.hold_timer:
            self.hold_timer.cancel()
        self.host.drop_connection(self)

    # writing

    def send(self, data, chunk=None, gap=0.0):
        """Queues one write (several messages written together stay one write unless chunked)."""
        if self.closed:
            return
        if self.held:
            data = b"".join(self.held) + data
            self.held = []
            if self.hold_timer:
                self.hold_timer.cancel()
                self.hold_timer = None
        if chunk:
            for start in range(0, len(data), chunk):
                self.queue.append((data[start : start + chunk], gap))
        else:
            self.queue.append((data, 0.0))
        self.host.stats["writes"] += 1
        if not self.pumping:
            self._pump()

    def hold(self, data, seconds):
        """Keeps a message back so that it goes out in one write with the next one."""
        self.held.append(data)
        if self.hold_timer is None:
            self.hold_timer = self.host.loop.call_later(seconds, self._release_held)

    def _release_held(self):
        self.hold_timer = None
        if self.held:
            self.send(b"")

    def _pump(self):
        self.pumping = True
        while self.queue and not self.closed:
            data, pause = self.queue.popleft()
            if data:
                self.transport.write(data)
            if pause and self.queue:
                self.host.loop.call_later(pause, self._pump)
                return
        self.pumping = False
        if self.closing and not self.closed:
            self._finish_close()

    def close_after_writes(self, how):
        self.closing = how
        if not self.pumping:
            self._finish_close()

    def _finish_close(self):
        if self.closing == "reset":
            self.abort()
        else:
            self.transport.close()

    def abort(self):
        """Closes at once with a reset, dropping what is not written yet."""
        if self.closed:
            return
        self.closing = "reset"
        sock = self.transport.get_extra_info("socket")
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.transport.abort()


# ----------------------------------------------------------------------------------------------------
# The host


def _axis_operations(attribute):
    """The four operations of one per-axis property of a stack: one axis, and all of them."""

    def get(self, conn, stack, dimension):
        return getattr(stack, attribute)[stack.axis(dimension)]

    def set_one(self, conn, stack, dimension, to):
        getattr(stack, attribute)[stack.axis(dimension)] = to

    def get_all(self, conn, stack):
        return getattr(stack, attribute)

    def set_all(self, conn, stack, to):
        values = getattr(stack, attribute)
        n = min(len(values), len(to))  # the leading axes, as many as both have
        values[:n] = to[:n]

    return get, set_one, get_all, set_all


class Host:
    """The application: the model, the operations, the connections, fault rules and statistics."""

    def __init__(self, loop, options):
        self.loop = loop
        self.catalogue = Catalogue(options.operations)
        self.version = options.version
        self.measurement_time = options.measurement_time
        self.max_message = options.max_message
        self.max_stack_bytes = options.max_stack_bytes
        self.connection_ids = itertools.count(1)
        self.connections = {}
        self.stats = collections.Counter()
        self.requests_by_method = collections.Counter()
        self.rules = []
        self.log = collections.deque(maxlen=LOG_LIMIT)
        self.model = Model(self, options.key_base)
        missing = [m for m in self.catalogue.by_method if not hasattr(self, _handler_name(m))]
        extra = [
            n for n in dir(self) if n.startswith("op_") and _method_of(n) not in self.catalogue.by_method
        ]
        if missing or extra:
            raise RuntimeError(
                "operations without handler %s, handlers without operation %s" % (missing, extra)
            )

    # messages

    def record(self, conn, direction, data):
        self.log.append((time.time(), conn.id, direction, len(data), bytes(data[:LOG_ENTRY_LIMIT])))

    def handle_message(self, conn, message):
        self.record(conn, "in", message)
        try:
            request, raw = wire.parse(message)
        except wire.WireError as error:
            self.stats["protocol_errors"] += 1
            self.record(conn, "error", wire.text_bytes(str(error)))
            conn.abort()
            return
        if "id" in request:
            self.handle_request(conn, request, wire.Raw(raw["id"]))
        else:
            self.handle_notification(conn, request)

    def handle_notification(self, conn, message):
        method, params = message.get("method"), message.get("params")
        self.stats["notifications"] += 1
        if method == "erase" and _is_int(params) and wire.INT64_MIN <= params < UINT64:
            slot = unsigned_key(params)
            conn.begin.pop(slot, None)
            conn.end.pop(slot, None)
            self.stats["erases"] += 1
            return
        if (
            isinstance(method, str)
            and method.endswith(".delete")
            and method[:-7] in self.catalogue.interfaces
        ):
            if isinstance(params, list) and len(params) == 1 and _is_int(params[0]):
                key = unsigned_key(params[0]) if wire.INT64_MIN <= params[0] < UINT64 else None
                obj = self.model.objects.get(key)
                if obj is not None and obj.interface == method[:-7] and conn.refs[key] > 0:
                    self.release(conn, obj)
                    self.stats["deletes"] += 1
                    return
                self.stats["unbalanced_deletes"] += 1
                self.record(conn, "error", b"delete of a key not held: " + message_text(message))
                return
        self.stats["invalid_notifications"] += 1
        self.record(conn, "error", b"invalid notification: " + message_text(message))

    def handle_request(self, conn, request, id_text):
        method = request.get("method")
        self.stats["requests"] += 1
        rule = None
        if isinstance(method, str):
            self.requests_by_method[method] += 1
            rule = next((r for r in self.rules if r.matches(method, conn)), None)
            if rule:
                rule.applied += 1
                self.stats["faults_applied"] += 1
        handed = None
        try:
            if not isinstance(method, str):
                raise HostError("Invalid request: no method")
            if method not in self.catalogue.by_method:
                raise HostError("Unknown method '%s'" % method)
            params = request.get("params")
            if not isinstance(params, list) or not params:
                raise HostError(
                    "Invalid parameters for %s: expected an array starting with the object key" % method
                )
            interface = method.split(".", 1)[0]
            target = params[0]
            if not _is_int(target) or not wire.INT64_MIN <= target < UINT64:
                raise HostError("Invalid object key for %s" % method)
            obj = self.model.resolve(unsigned_key(target), interface)
            operation, args = self.catalogue.match(method, params[1:], self.model.resolve)
            if rule and rule.action.startswith("segment_"):
                result = self.fake_share(obj, rule)
            else:
                result = getattr(self, _handler_name(method))(conn, obj, *args)
            kind = operation["result"]["kind"]
            if kind in ("measurement", "configuration", "stack"):
                handed, result = result, signed_key(result.key)
            elif kind == "void":
                result = None
            reply = {"id": id_text, "result": result}
        except HostError as error:
            reply = {"error": str(error), "id": id_text}
        except Exception as error:  # a fault of the simulator: told to the client and on stderr
            traceback.print_exc()
            self.stats["internal_errors"] += 1
            reply = {"error": "Internal error: %s: %s" % (type(error).__name__, error), "id": id_text}
        self.deliver(conn, reply, handed, rule)

    def deliver(self, conn, reply, handed, rule):
        """Writes a reply, or what a fault rule makes of it."""
        id_text = reply["id"].text
        action = rule.action if rule else None
        intact = True
        data = wire.encode(reply)
        if action in ("no_reply", "close", "reset"):
            data, intact = None, False
        elif action in ("malformed", "raw"):
            data, intact = rule.raw_text(id_text, b'{"id":{id},"result":}'), False
        elif action == "oversized":
            size = int(rule.spec.get("size", 16 << 20))
            data = b'{"id":' + id_text + b',"result":"' + b"x" * size + b'"}'
            intact = False
        elif action == "id_kind":
            data, intact = self.wrong_id(reply, rule), False
        elif action == "error":
            text = rule.spec.get("text", "Simulated failure")
            broken = {"error": text, "id": reply["id"]}
            if rule.spec.get("with_result"):
                broken["result"] = reply.get("result")
            # Only an empty error with a result still gives the client its object.
            data = wire.encode(broken)
            intact = text == "" and "result" in broken and "error" not in reply
        elif action == "result":
            value = wire.Raw(rule.spec["raw"]) if "raw" in rule.spec else rule.spec.get("value")
            data, intact = wire.encode({"id": reply["id"], "result": value}), False
        if intact and handed is not None:
            self.acquire(conn, handed)
        if data is not None:
            self.stats["replies"] += 1
            self.record(conn, "out", data)
        if action in ("call_before", "call_after"):
            calls = self.calls_text(conn, rule.spec.get("slots", "end"))
            data = calls + data if action == "call_before" else data + calls
        delay = rule.delay if rule else 0.0
        if action == "delay" and not delay:
            delay = 0.1

        def write():
            if action in ("close", "reset"):
                conn.close_after_writes(action)
            elif action == "coalesce":
                conn.hold(data, float(rule.spec.get("hold", 0.5)))
            elif action == "chunked":
                conn.send(data, int(rule.spec.get("chunk", 1)) or 1, float(rule.spec.get("gap", 0.002)))
            elif data is not None:
                conn.send(data)

        if delay > 0:
            self.loop.call_later(delay, write)
        else:
            write()

    def wrong_id(self, reply, rule):
        kind = rule.spec.get("kind", "double")
        original = wire.parse_value(reply["id"].text)
        body = {k: v for k, v in reply.items() if k != "id"}
        if kind == "missing":
            return wire.encode(body)
        if kind == "double":
            new_id = float(original) if _is_int(original) else 0.5
        elif kind == "string":
            new_id = reply["id"].text.decode("utf-8", "surrogateescape")
        elif kind == "null":
            new_id = None
        elif "value" in rule.spec:
            new_id = int(rule.spec["value"])
        else:
            new_id = original + 1000 if _is_int(original) else 1000
        body["id"] = new_id
        return wire.encode(body)

    def calls_text(self, conn, slots):
        if slots == "begin":
            ids = list(conn.begin)
        elif slots == "end":
            ids = list(conn.end)
        else:
            ids = [unsigned_key(s) for s in slots]
        text = b"".join(wire.encode({"method": "call", "params": signed_key(s)}) for s in ids)
        for message in wire.Framer().feed(text):
            self.record(conn, "out", message)
        self.stats["calls"] += len(ids)
        return text

    def fake_share(self, stack, rule):
        action = rule.action
        if action == "segment_missing":
            return rule.spec.get("name", str(uuid.uuid4()))
        if action == "segment_slash":
            return rule.spec.get("name", "orrery/" + str(uuid.uuid4()))
        if action == "segment_sparse":
            segment = _sparse_segment(stack.nbytes)
            stack.extra_segments.append(segment)
            return segment.name
        # A real segment, one element (or "shortfall" bytes) smaller than the stack; it goes with the
        # stack's segment.
        shortfall = int(rule.spec.get("shortfall", stack.type.size))
        segment = _create_segment(max(0, stack.nbytes - shortfall))
        stack.extra_segments.append(segment)
        return segment.name

    # references

    def acquire(self, conn, obj):
        conn.refs[obj.key] += 1
        obj.refs += 1

    def release(self, conn, obj, count=1):
        conn.refs[obj.key] -= count
        if conn.refs[obj.key] <= 0:
            del conn.refs[obj.key]
        obj.refs -= count
        self.model.collect(obj)

    def drop_connection(self, conn):
        self.connections.pop(conn.id, None)
        for key, count in list(conn.refs.items()):
            obj = self.model.objects.get(key)
            if obj is not None:
                self.release(conn, obj, count)
        conn.refs.clear()
        conn.begin.clear()
        conn.end.clear()

    # notifications

    def fire(self, event, only=None):
        for conn in list(self.connections.values()):
            if only is not None and conn.id != only:
                continue
            slots = conn.begin if event == "begin" else conn.end
            if slots:
                conn.send(self.calls_text(conn, event))

    # measurements

    def begin_measurement(self, measurement):
        resume = measurement.state == "paused"
        measurement.state = "running"
        if not resume:
            measurement.time_left = self.measurement_time
            self.loop.call_soon(self.fire, "begin")  # after the reply to start
        if measurement.time_left >= 0 and math.isfinite(measurement.time_left):
            measurement.started = self.loop.time()
            measurement.timer = self.loop.call_later(measurement.time_left, self.end_measurement, measurement)

    def end_measurement(self, measurement):
        if measurement.timer:
            measurement.timer.cancel()
            measurement.timer = None
        measurement.state = "idle"
        self.loop.call_soon(self.fire, "end")  # after the reply to stop or close

    # ------------------------------------------------------------------------------------------------
    # Operations: op_<Interface>_<name>(conn, object, *arguments) for every operation in the catalogue.

    def op_Orrery_version(self, conn, app):
        return self.version

    def op_Orrery_device_drivers(self, conn, app):
        return app.device_drivers

    def op_Orrery_parameter(self, conn, obj, path):
        return get_path(obj.parameters, path)

    def op_Orrery_set_parameter(self, conn, obj, path, value):
        set_path(obj.parameters, path, value)

    def op_Orrery_parameters(self, conn, obj):
        return obj.parameters

    def op_Orrery_set_parameters(self, conn, obj, parameters):
        merge(obj.parameters, parameters)

    def op_Orrery_measurement_names(self, conn, app):
        return [m.name for m in app.measurements]

    def op_Orrery_active_measurement(self, conn, app):
        if app.active is None:
            raise HostError("No active measurement")
        return app.active

    def op_Orrery_measurement(self, conn, app, name):
        return _pick(app.measurements, name, "measurement")

    def op_Orrery_create_measurement(self, conn, app):
        measurement = self.model.new_measurement()
        measurement.add_configuration("Configuration", [("Channel 1", 4, [32, 32])])
        app.active = measurement
        return measurement

    def op_Orrery_open(self, conn, app, path):
        name = os.path.basename(path.rstrip("/"))
        if not name:
            raise HostError("Cannot open '%s'" % path)
        measurement = self.model.new_measurement(name)
        measurement.add_configuration("Configuration", [("Channel 1", 4, [32, 32])])
        measurement.path = path
        app.active = measurement
        return measurement

    def op_Orrery_activate(self, conn, app, measurement):
        measurement.check_open()
        app.active = measurement

    def op_Orrery_start(self, conn, app, measurement):
        measurement.check_open()
        if measurement.state == "running":
            raise HostError("Measurement '%s' is already running" % measurement.name)
        self.begin_measurement(measurement)

    def op_Orrery_pause(self, conn, app, measurement):
        if measurement.state != "running":
            raise HostError("Measurement '%s' is not running" % measurement.name)
        if measurement.timer:
            measurement.timer.cancel()
            measurement.timer = None
            measurement.time_left = max(0.0, measurement.time_left - (self.loop.time() - measurement.started))
        measurement.state = "paused"

    def op_Orrery_stop(self, conn, app, measurement):
        if measurement.state != "idle":
            self.end_measurement(measurement)

    def op_Orrery_close(self, conn, app, measurement):
        measurement.check_open()
        if measurement.state != "idle":
            self.end_measurement(measurement)
        app.measurements.remove(measurement)
        if app.active is measurement:
            app.active = app.measurements[0] if app.measurements else None
        measurement.detach()

    def op_Orrery_active_stack(self, conn, app):
        if app.active is None or app.active.active is None or not app.active.active.stacks:
            raise HostError("No active stack")
        return app.active.active.stacks[0]

    def op_Orrery_connect_begin(self, conn, app, slot, flag):
        conn.begin[slot] = flag

    def op_Orrery_disconnect_begin(self, conn, app, slot, flag):
        conn.begin.pop(slot, None)

    def op_Orrery_connect_end(self, conn, app, slot, flag):
        conn.end[slot] = flag

    def op_Orrery_disconnect_end(self, conn, app, slot, flag):
        conn.end.pop(slot, None)

    def op_Measurement_name(self, conn, measurement):
        return measurement.name

    def op_Measurement_number_of_configurations(self, conn, measurement):
        return len(measurement.configurations)

    def op_Measurement_configuration_names(self, conn, measurement):
        return [c.name for c in measurement.configurations]

    def op_Measurement_active_configuration(self, conn, measurement):
        if measurement.active is None:
            raise HostError("No active configuration")
        return measurement.active

    def op_Measurement_configuration(self, conn, measurement, which):
        return _pick(measurement.configurations, which, "configuration")

    def op_Measurement_activate(self, conn, measurement, configuration):
        measurement.active = measurement.own(configuration)

    def op_Measurement_clone(self, conn, measurement, configuration):
        original = measurement.own(configuration)
        copy = measurement.add_configuration(
            original.name, [(s.name, s.type.code, s.sizes) for s in original.stacks]
        )
        copy.parameters = copy_module.deepcopy(original.parameters)
        for source, target in zip(original.stacks, copy.stacks):
            target.description = source.description
            target.labels, target.lengths, target.offsets = (
                list(source.labels),
                list(source.lengths),
                list(source.offsets),
            )
            target.private = bytearray(source.buffer())
        return copy

    def op_Measurement_remove(self, conn, measurement, configuration):
        measurement.own(configuration)
        if len(measurement.configurations) == 1:
            raise HostError("Cannot remove the last configuration of measurement '%s'" % measurement.name)
        measurement.configurations.remove(configuration)
        if measurement.active is configuration:
            measurement.active = measurement.configurations[0]
        configuration.detach()

    op_Measurement_parameter = op_Orrery_parameter
    op_Measurement_set_parameter = op_Orrery_set_parameter
    op_Measurement_parameters = op_Orrery_parameters
    op_Measurement_set_parameters = op_Orrery_set_parameters

    def op_Measurement_number_of_stacks(self, conn, owner):
        return len(owner.stacks)

    def op_Measurement_stack_names(self, conn, owner):
        return [s.name for s in owner.stacks]

    def op_Measurement_stack(self, conn, owner, which):
        return _pick(owner.stacks, which, "stack")

    def op_Measurement_create_stack(self, conn, measurement, type_code, sizes):
        if type_code not in ELEMENT_TYPES:
            raise HostError("Unsupported data type")
        if not sizes:
            raise HostError("A stack needs at least one dimension")
        nbytes = math.prod(sizes) * ELEMENT_TYPES[type_code].size
        if nbytes > wire.INT64_MAX:
            raise HostError("Stack of %d bytes is too large" % nbytes)
        stack = measurement.new_stack("Stack", type_code, sizes)  # data are made only when needed
        measurement.created.append(stack)
        return stack

    def op_Measurement_update(self, conn, measurement):
        measurement.updates += 1

    def op_Measurement_save_as(self, conn, measurement, path, compression):
        if not path:
            raise HostError("Cannot save to ''")
        measurement.saved.append((path, compression))  # recorded only: the simulator writes no files

    op_Configuration_name = op_Measurement_name
    op_Configuration_parameter = op_Orrery_parameter
    op_Configuration_set_parameter = op_Orrery_set_parameter
    op_Configuration_parameters = op_Orrery_parameters
    op_Configuration_set_parameters = op_Orrery_set_parameters
    op_Configuration_number_of_stacks = op_Measurement_number_of_stacks
    op_Configuration_stack_names = op_Measurement_stack_names
    op_Configuration_stack = op_Measurement_stack

    op_Stack_name = op_Measurement_name

    def op_Stack_set_name(self, conn, stack, to):
        stack.name = to

    def op_Stack_description(self, conn, stack):
        return stack.description

    def op_Stack_set_description(self, conn, stack, to):
        stack.description = to

    def op_Stack_number_of_elements(self, conn, stack):
        return stack.number_of_elements

    def op_Stack_type(self, conn, stack):
        return stack.type.code

    def op_Stack_number_of_dimensions(self, conn, stack):
        return len(stack.sizes)

    def op_Stack_size(self, conn, stack, dimension):
        return stack.sizes[stack.axis(dimension)]

    def op_Stack_sizes(self, conn, stack):
        return stack.sizes

    op_Stack_label, op_Stack_set_label, op_Stack_labels, op_Stack_set_labels = _axis_operations("labels")
    op_Stack_length, op_Stack_set_length, op_Stack_lengths, op_Stack_set_lengths = _axis_operations("lengths")
    op_Stack_offset, op_Stack_set_offset, op_Stack_offsets, op_Stack_set_offsets = _axis_operations("offsets")

    def op_Stack_meta_data(self, conn, stack):
        return stack.meta_data()

    def op_Stack_share(self, conn, stack):
        return stack.share()

    # ------------------------------------------------------------------------------------------------
    # Control channel

    def control(self, command):
        """Runs one control command (a dict) and returns the reply's members."""
        name = command.get("cmd")
        handler = getattr(self, "ctl_" + str(name), None)
        if handler is None:
            raise ValueError("unknown command %r" % name)
        return handler(command) or {}

    def ctl_ping(self, command):
        return {"pid": os.getpid()}

    def ctl_stats(self, command):
        stacks = [o for o in self.model.objects.values() if isinstance(o, Stack)]
        return {
            "counters": dict(self.stats),
            "requests_by_method": dict(self.requests_by_method),
            "open_connections": len(self.connections),
            "objects": len(self.model.objects),
            "refs": {str(k): o.refs for k, o in self.model.objects.items() if o.refs},
            "segments": [
                {"key": s.key, "name": seg.name, "size": seg.size, "extra": seg is not s.segment}
                for s in stacks
                for seg in ([s.segment] if s.segment else []) + s.extra_segments
            ],
        }

    def ctl_log(self, command):
        entries = [
            {
                "time": t,
                "conn": c,
                "dir": d,
                "length": length,
                "text": data.decode("utf-8", "replace"),
                "base64": base64.b64encode(data).decode("ascii"),
            }
            for t, c, d, length, data in self.log
            if command.get("conn") in (None, c)
        ]
        if command.get("clear"):
            self.log.clear()
        return {"entries": entries}

    def ctl_connections(self, command):
        return {
            "connections": [
                {
                    "id": c.id,
                    "peer": list(c.peer[:2]) if c.peer else None,
                    "begin": [[s, f] for s, f in c.begin.items()],
                    "end": [[s, f] for s, f in c.end.items()],
                    "refs": {str(k): n for k, n in c.refs.items()},
                }
                for c in self.connections.values()
            ]
        }

    def ctl_model(self, command):
        def stack(s):
            return {
                "key": s.key,
                "name": s.name,
                "type": s.type.code,
                "sizes": s.sizes,
                "refs": s.refs,
                "segment": s.segment.name if s.segment else None,
            }

        app = self.model.app
        return {
            "active": app.active.name if app.active else None,
            "measurements": [
                {
                    "key": m.key,
                    "name": m.name,
                    "refs": m.refs,
                    "state": m.state,
                    "updates": m.updates,
                    "saved": [list(s) for s in m.saved],
                    "active": m.active.name if m.active else None,
                    "configurations": [
                        {"key": c.key, "name": c.name, "refs": c.refs, "stacks": [stack(s) for s in c.stacks]}
                        for c in m.configurations
                    ],
                    "created": [stack(s) for s in m.created],
                }
                for m in app.measurements
            ],
        }

    def _target_connections(self, command):
        if command.get("conn") is None:
            return list(self.connections.values())
        conn = self.connections.get(command["conn"])
        if conn is None:
            raise ValueError("no connection %r" % command["conn"])
        return [conn]

    def ctl_push(self, command):
        data = (
            base64.b64decode(command["base64"]) if "base64" in command else wire.text_bytes(command["text"])
        )
        targets = self._target_connections(command)
        for conn in targets:
            self.record(conn, "out", data)
            conn.send(data)
        return {"connections": [c.id for c in targets]}

    def ctl_disconnect(self, command):
        targets = self._target_connections(command)
        for conn in targets:
            conn.close_after_writes("reset" if command.get("reset") else "close")
        return {"connections": [c.id for c in targets]}

    def ctl_fire(self, command):
        if command.get("event") not in ("begin", "end"):
            raise ValueError("event must be begin or end")
        self._target_connections(command)
        self.fire(command["event"], command.get("conn"))

    def _stack(self, command):
        stack = self.model.objects.get(int(command["key"]))
        if not isinstance(stack, Stack):
            raise ValueError("no stack with key %r" % command.get("key"))
        return stack

    def ctl_read_elements(self, command):
        stack = self._stack(command)
        start = int(command.get("start", 0))
        count = int(command.get("count", stack.number_of_elements - start))
        if start < 0 or count < 0 or start + count > stack.number_of_elements:
            raise ValueError("elements %d..%d outside the stack" % (start, start + count))
        return {"values": stack.type.unpack(stack.buffer(), start, count)}

    def ctl_write_elements(self, command):
        stack = self._stack(command)
        start = int(command.get("start", 0))
        data = stack.type.pack(command["values"])
        offset = start * stack.type.size
        buffer = stack.buffer()
        if start < 0 or offset + len(data) > len(buffer):
            raise ValueError("elements outside the stack")
        buffer[offset : offset + len(data)] = data

    def ctl_set(self, command):
        if "measurement_time" in command:
            self.measurement_time = float(command["measurement_time"])
        if "version" in command:
            self.version = str(command["version"])
        if "next_key" in command:
            self.model.next_key = int(command["next_key"]) % UINT64 or 1

    def ctl_fault(self, command):
        rule = FaultRule({k: v for k, v in command.items() if k != "cmd"})
        self.rules.append(rule)
        return {"rule": rule.id}

    def ctl_faults(self, command):
        return {"rules": [r.describe() for r in self.rules]}

    def ctl_clear_faults(self, command):
        self.rules.clear()

    def ctl_shutdown(self, command):
        self.loop.call_soon(self.shutdown_event.set)

    def remove_segments(self):
        for obj in list(self.model.objects.values()):
            if isinstance(obj, Stack):
                obj.unshare()


def _handler_name(method):
    return "op_" + method.replace(".", "_")


def _method_of(handler_name):
    interface, _, name = handler_name[3:].partition("_")
    return interface + "." + name


def message_text(message):
    try:
        return wire.encode(message)
    except (ValueError, TypeError):
        return repr(message).encode()


# ----------------------------------------------------------------------------------------------------
# Serving


class ControlSession:
    def __init__(self, host):
        self.host = host

    async def serve(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    command = json.loads(line)
                    reply = dict(self.host.control(command), ok=True)
                except Exception as error:  # any bad command is answered, never fatal
                    reply = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
                writer.write(json.dumps(reply).encode() + b"\n")
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()


def bind_listeners(addresses, port, attempts=50):
    """Listening sockets on every address with one port (an ephemeral one when port is 0)."""
    for _ in range(attempts if port == 0 else 1):
        sockets = []
        chosen = port
        try:
            for address in addresses:
                family = socket.AF_INET6 if ":" in address else socket.AF_INET
                sock = socket.socket(family, socket.SOCK_STREAM)
                sockets.append(sock)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                try:
                    sock.bind((address, chosen))
                except OSError as error:
                    if family == socket.AF_INET6 and error.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
                        sockets.pop().close()  # no IPv6 loopback on this machine
                        continue
                    raise
                sock.listen(128)
                sock.setblocking(False)
                chosen = sock.getsockname()[1]
            return sockets, chosen
        except OSError as error:
            for sock in sockets:
                sock.close()
            if port != 0 or error.errno != errno.EADDRINUSE:
                raise
    raise OSError(errno.EADDRINUSE, "no free port for all addresses")


class Simulator:
    """The host with its listeners and control channel on one event loop."""

    def __init__(self, options):
        self.options = options
        self.host = None
        self.port = None
        self.control_port = None
        self.servers = []

    async def start(self):
        loop = asyncio.get_running_loop()
        self.host = Host(loop, self.options)
        self.host.shutdown_event = asyncio.Event()
        sockets, self.port = bind_listeners(self.options.bind, self.options.port)
        for sock in sockets:
            self.servers.append(await loop.create_server(lambda: Connection(self.host), sock=sock))
        control = await asyncio.start_server(
            ControlSession(self.host).serve, "127.0.0.1", self.options.control_port, limit=1 << 28
        )
        self.servers.append(control)
        self.control_port = control.sockets[0].getsockname()[1]

    def listening_line(self):
        return "orrery_sim listening port=%d control_port=%d pid=%d" % (
            self.port,
            self.control_port,
            os.getpid(),
        )

    async def stop(self):
        for server in self.servers:
            server.close()
        for conn in list(self.host.connections.values()):
            conn.transport.abort()
        await asyncio.sleep(0)
        self.host.remove_segments()

    async def run(self, on_listening=None):
        await self.start()
        try:
            if on_listening:
                on_listening(self)
            await self.host.shutdown_event.wait()
        finally:
            await self.stop()


def parse_options(argv=None):
    parser = argparse.ArgumentParser(description="A stand-in for the acquisition host Orrery.")
    parser.add_argument(
        "--port", type=int, default=DEFAULT_PORT, help="protocol port, 0 for any (default 12345)"
    )
    parser.add_argument("--control-port", type=int, default=0, help="control port on 127.0.0.1 (default any)")
    parser.add_argument("--bind", default="127.0.0.1,::1", help="addresses to listen on, comma-separated")
    parser.add_argument(
        "--measurement-time", type=float, default=0.1, help="seconds from begin to end (inf or < 0: never)"
    )
    parser.add_argument(
        "--key-base", type=int, default=1, help="first object key (2^63 and above go out negative)"
    )
    parser.add_argument("--version", default=DEFAULT_VERSION, help="text of Orrery.version")
    parser.add_argument("--max-message", type=int, default=64 << 20, help="longest accepted message in bytes")
    parser.add_argument(
        "--max-stack-bytes",
        type=int,
        default=1 << 30,
        help="largest stack data it makes (share, element access)",
    )
    parser.add_argument("--operations", default=OPERATIONS_FILE, help=argparse.SUPPRESS)
    parser.add_argument(
        "--exit-with-stdin", action="store_true", help="end when standard input reaches its end"
    )
    parser.add_argument("--self-test", action="store_true", help="run the self-test and exit")
    options = parser.parse_args(argv)
    options.bind = [a.strip() for a in options.bind.split(",") if a.strip()]
    return options


def serve(options):
    if options.exit_with_stdin:
        mode = os.fstat(sys.stdin.fileno()).st_mode
        if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or os.isatty(sys.stdin.fileno())):
            print("orrery_sim: --exit-with-stdin needs a pipe on standard input", file=sys.stderr)
            return 2
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    simulator = Simulator(options)

    def listening(sim):
        for signum in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signum, sim.host.shutdown_event.set)
        if options.exit_with_stdin:
            loop.add_reader(sys.stdin.fileno(), _on_stdin, sim)
        print(sim.listening_line(), flush=True)

    try:
        loop.run_until_complete(simulator.run(listening))
    except OSError as error:
        print("orrery_sim: %s" % error, file=sys.stderr)
        return 1
    finally:
        if simulator.host is not None:
            simulator.host.remove_segments()
        loop.close()
    return 0


def _on_stdin(sim):
    if not os.read(sys.stdin.fileno(), 65536):
        asyncio.get_running_loop().remove_reader(sys.stdin.fileno())
        sim.host.shutdown_event.set()


# ----------------------------------------------------------------------------------------------------
# Helpers for tests: a simulator process, its control channel, a raw protocol client


class SimProcess:
    """Runs the simulator as a child process on ephemeral ports: `with SimProcess() as sim: ...`."""

    def __init__(self, *arguments, python=sys.executable):
        import subprocess

        command = [python, os.path.abspath(__file__), "--port", "0", "--exit-with-stdin", *arguments]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        fields = dict(f.split("=", 1) for f in line.split()[2:] if "=" in f)
        if not line.startswith("orrery_sim listening"):
            self.process.kill()
            raise RuntimeError("simulator did not start: %r" % line)
        self.port = int(fields["port"])
        self.control_port = int(fields["control_port"])
        self.pid = int(fields["pid"])
        self._control = None

    def control(self, cmd, **arguments):
        """Sends one control command; returns its reply, raising RuntimeError when it failed."""
        if self._control is None:
            sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=30)
            self._control = (sock, sock.makefile("rb"))
        sock, stream = self._control
        sock.sendall(json.dumps(dict(arguments, cmd=cmd)).encode() + b"\n")
        reply = json.loads(stream.readline())
        if not reply.pop("ok"):
            raise RuntimeError(reply["error"])
        return reply

    def client(self, address="127.0.0.1"):
        return RawClient(address, self.port)

    def stop(self, timeout=30):
        if self._control:
            self._control[1].close()
            self._control[0].close()
            self._control = None
        if self.process.poll() is None:
            self.process.stdin.close()  # --exit-with-stdin: ends cleanly
            try:
                self.process.wait(timeout)
            except Exception:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class RawClient:
    """A plain protocol client: requests with ids from 0, replies and notifications kept apart."""

    def __init__(self, address, port, timeout=10.0):
        self.sock = socket.create_connection((address, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.framer = wire.Framer()
        self.pending = collections.deque()  # (value, raw bytes) of messages read and not taken
        self.next_id = 0

    def send(self, data):
        self.sock.sendall(data)

    def read(self, timeout=None):
        """The next message as (value, bytes); socket.timeout when none arrives in time."""
        if timeout is not None:
            self.sock.settimeout(timeout)
        try:
            while not self.pending:
                data = self.sock.recv(65536)
                if not data:
                    raise ConnectionError("connection closed by the host")
                for message in self.framer.feed(data):
                    self.pending.append((wire.parse(message)[0], message))
            return self.pending.popleft()
        finally:
            if timeout is not None:
                self.sock.settimeout(10.0)

    def call(self, method, *params):
        """One request; returns the reply (value, bytes), keeping notifications aside."""
        request_id = self.next_id
        self.next_id += 1
        self.send(wire.encode({"id": request_id, "method": method, "params": list(params)}))
        skipped = []
        while True:
            value, data = self.read()
            if value.get("id") == request_id:
                self.pending.extendleft(reversed(skipped))
                return value, data
            skipped.append((value, data))

    def result(self, method, *params):
        value, _ = self.call(method, *params)
        if "error" in value:
            raise HostError(value["error"])
        return value["result"]

    def notify(self, method, params):
        self.send(wire.encode({"method": method, "params": params}))

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ----------------------------------------------------------------------------------------------------
# Self-test


def self_test():
    """Starts a simulator in this process and checks it end to end over real sockets."""
    options = parse_options(["--port", "0", "--measurement-time", "0.05"])
    loop = asyncio.new_event_loop()
    simulator = Simulator(options)
    ready = threading.Event()

    def run():
        asyncio.set_event_loop(loop)
        loop.run_until_complete(simulator.run(lambda sim: ready.set()))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    if not ready.wait(10):
        raise RuntimeError("simulator did not start")

    def control(cmd, **arguments):
        future = asyncio.run_coroutine_threadsafe(
            _control_async(simulator.host, dict(arguments, cmd=cmd)), loop
        )
        return future.result(10)

    failures = []
    checks = 0

    def check(condition, what):
        nonlocal checks
        checks += 1
        if not condition:
            failures.append(what)
            print("FAIL: %s" % what, file=sys.stderr)

    segments = []
    try:
        with RawClient("127.0.0.1", simulator.port) as client:
            # Exact bytes of a request and its reply.
            client.send(b'{"id":0,"method":"Orrery.version","params":[0]}')
            _, data = client.read()
            check(
                data == b'{"id":0,"result":"' + options.version.encode() + b'"}',
                "version reply bytes %r" % data,
            )
            client.next_id = 1
            # Split anywhere and coalesced requests; the id comes back as sent.
            request = (
                b'{"id":7.0,"method":"Orrery.measurement_names","params":[0]}'
                b'{"id":"x","method":"Nope.x","params":[0]}'
            )
            for byte in request:
                client.send(bytes([byte]))
            _, first = client.read()
            _, second = client.read()
            check(first == b'{"id":7.0,"result":["Measurement 1"]}', "split request reply %r" % first)
            check(
                second == b'{"error":"Unknown method \'Nope.x\'","id":"x"}',
                "unknown method reply %r" % second,
            )
            # Every operation of the catalogue answers with its result kind.
            _exercise_catalogue(client, simulator.host.catalogue, check)
            # A shared stack lives in /dev/shm while referenced, and is gone after.
            measurement = client.result("Orrery.active_measurement", 0)
            stack = client.result("Measurement.stack", measurement, 0)
            name = client.result("Stack.share", stack)
            path = os.path.join(SHM_DIR, name)
            segments.append(path)
            check(os.path.getsize(path) == 64 * 48 * 2, "segment size")
            with open(path, "rb") as stream:
                check(stream.read(6) == b"\x00\x00\x01\x00\x02\x00", "segment pattern")
            check(client.result("Stack.share", stack) == name, "same name on every share")
            client.notify("Stack.delete", [stack])
            client.notify("Measurement.delete", [measurement])
            client.result("Orrery.version", 0)  # one round trip: the notifications before it are handled
            check(not os.path.exists(path), "segment removed at 0 references")
            # Begin and end calls, and stop at once.
            client.result("Orrery.connect_begin", 0, 11, 0)
            client.result("Orrery.connect_end", 0, -12, 0)
            measurement = client.result("Orrery.active_measurement", 0)
            client.result("Orrery.start", 0, measurement)
            begin, _ = client.read(2)
            end, _ = client.read(2)
            check(
                begin == {"method": "call", "params": 11} and end == {"method": "call", "params": -12},
                "begin/end",
            )
            # Faults: a delayed reply is overtaken; an error reply; a call before a reply in one write.
            control("fault", method="Orrery.version", action="delay", delay=0.2)
            control("fault", method="Measurement.name", action="error", text="Broken")
            client.send(b'{"id":100,"method":"Orrery.version","params":[0]}')
            client.send(b'{"id":101,"method":"Measurement.name","params":[%d]}' % measurement)
            replies = [client.read(2)[0] for _ in range(2)]
            check(
                [r["id"] for r in replies] == [101, 100] and replies[0]["error"] == "Broken",
                "out of order %r" % replies,
            )
            control("fault", method="Orrery.version", action="call_before", slots="end")
            client.send(b'{"id":102,"method":"Orrery.version","params":[0]}')
            call, _ = client.read(2)
            reply, _ = client.read(2)
            check(call["method"] == "call" and reply["id"] == 102, "call before reply")
            client.notify("Measurement.delete", [measurement])
            client.result("Orrery.version", 0)
        stats = control("stats")
        check(stats["counters"].get("unbalanced_deletes", 0) == 0, "balanced deletes %r" % stats["counters"])
        check(stats["refs"] == {}, "no references left %r" % stats["refs"])
        check("internal_errors" not in stats["counters"], "no internal errors")
    finally:
        control("shutdown")
        thread.join(10)
        loop.close()
    for path in segments:
        check(not os.path.exists(path), "segment %s removed at exit" % path)
    if failures:
        print("self-test failed: %d of %d checks" % (len(failures), checks))
        return 1
    print("self-test passed: %d checks" % checks)
    return 0


async def _control_async(host, command):
    await asyncio.sleep(0.02)  # let notifications that were sent before this command be handled
    return host.control(command)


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
    "sizes": lambda v: isinstance(v, list) and all(_is_int(e) and e >= 0 for e in v),
    "int": _is_int,
    "size": lambda v: _is_int(v) and v >= 0,
    "double": lambda v: isinstance(v, float),
}


def _exercise_catalogue(client, catalogue, check):
    """Calls every operation with arguments of its kinds on a measurement of its own."""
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
            ok = _is_int(value["result"])
        elif ok:
            ok = RESULT_CHECKS[result_kind](value["result"])
        check(ok, "%s%r -> %r" % (method, arguments, value))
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
    while True:  # drop the begin and end calls of the operations above
        try:
            client.read(0.2)
        except socket.timeout:
            break


def main(argv=None):
    options = parse_options(argv)
    if options.self_test:
        return self_test()
    return serve(options)


if __name__ == "__main__":
    sys.exit(main())
