"""The host: its connections, the operations of the catalogue on the object model, and the begin and
end calls of measurements.

Standard library only.
"""

import asyncio
import collections
import copy as copy_module
import itertools
import math
import os
import socket
import struct
import time
import traceback

from . import wire
from .catalogue import UINT64, Catalogue, HostError, is_int, signed_key, unsigned_key
from .elements import ELEMENT_TYPES
from .model import Model, Stack, get_path, merge, pick, set_path

DEFAULT_VERSION = "Orrery 1.0 (simulated)"
LOG_LIMIT = 20000  # messages kept
LOG_ENTRY_LIMIT = 1 << 20  # bytes kept of one message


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
        self.options = options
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
        if method == "erase" and is_int(params) and wire.INT64_MIN <= params < UINT64:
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
            if isinstance(params, list) and len(params) == 1 and is_int(params[0]):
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
            if not is_int(target) or not wire.INT64_MIN <= target < UINT64:
                raise HostError("Invalid object key for %s" % method)
            obj = self.model.resolve(unsigned_key(target), interface)
            operation, args = self.catalogue.match(method, params[1:], self.model.resolve)
            if rule and rule.action.startswith("segment_"):
                result = rule.fake_share(obj)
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
        action = rule.action if rule else None
        data, intact = rule.shape(reply) if rule else (wire.encode(reply), True)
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

    def halt(self, measurement):
        """Ends a measurement without the end call."""
        if measurement.timer:
            measurement.timer.cancel()
            measurement.timer = None
        measurement.state = "idle"

    def end_measurement(self, measurement):
        self.halt(measurement)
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
        return pick(app.measurements, name, "measurement")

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
        return pick(measurement.configurations, which, "configuration")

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
        return pick(owner.stacks, which, "stack")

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

    def reset(self):
        """Back to the state the host started in: the starting model with no measurement running, no
        fault rules, an empty log, and the version and measurement time of the command line.
        Connections keep their slots and references; counters keep counting. Measurements end without
        their end call, which would reach whoever is connected now instead of whoever started them."""
        for measurement in self.model.app.measurements:
            self.halt(measurement)
        self.rules.clear()
        self.log.clear()
        self.version = self.options.version
        self.measurement_time = self.options.measurement_time
        self.model.reset()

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


