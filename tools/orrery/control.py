"""The control channel: tests and tools inspect and steer the host through it, beside the protocol.

It listens on 127.0.0.1 and takes one JSON object per line; every command is answered with one line
that carries "ok" (and "error" when it failed). The commands are listed in orrery/__init__.py.

Standard library only.
"""

import asyncio
import base64
import json
import os

from . import wire
from .catalogue import UINT64
from .faults import FaultRule
from .model import Stack


class Control:
    """The commands, each a method ctl_<name>(command) on the host it steers."""

    def __init__(self, host):
        self.host = host

    def run(self, command):
        """Runs one control command (a dict) and returns the reply's members."""
        name = command.get("cmd")
        handler = getattr(self, "ctl_" + str(name), None)
        if handler is None:
            raise ValueError("unknown command %r" % name)
        return handler(command) or {}

    def ctl_ping(self, command):
        return {"pid": os.getpid()}

    def ctl_stats(self, command):
        stacks = [o for o in self.host.model.objects.values() if isinstance(o, Stack)]
        return {
            "counters": dict(self.host.stats),
            "requests_by_method": dict(self.host.requests_by_method),
            "open_connections": len(self.host.connections),
            "objects": len(self.host.model.objects),
            "refs": {str(k): o.refs for k, o in self.host.model.objects.items() if o.refs},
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
            for t, c, d, length, data in self.host.log
            if command.get("conn") in (None, c)
        ]
        if command.get("clear"):
            self.host.log.clear()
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
                for c in self.host.connections.values()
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

        app = self.host.model.app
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
            return list(self.host.connections.values())
        conn = self.host.connections.get(command["conn"])
        if conn is None:
            raise ValueError("no connection %r" % command["conn"])
        return [conn]

    def ctl_push(self, command):
        data = (
            base64.b64decode(command["base64"]) if "base64" in command else wire.text_bytes(command["text"])
        )
        targets = self._target_connections(command)
        for conn in targets:
            self.host.record(conn, "out", data)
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
        self.host.fire(command["event"], command.get("conn"))

    def _stack(self, command):
        stack = self.host.model.objects.get(int(command["key"]))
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
            self.host.measurement_time = float(command["measurement_time"])
        if "version" in command:
            self.host.version = str(command["version"])
        if "next_key" in command:
            self.host.model.next_key = int(command["next_key"]) % UINT64 or 1

    def ctl_fault(self, command):
        rule = FaultRule({k: v for k, v in command.items() if k != "cmd"})
        self.host.rules.append(rule)
        return {"rule": rule.id}

    def ctl_faults(self, command):
        return {"rules": [r.describe() for r in self.host.rules]}

    def ctl_clear_faults(self, command):
        self.host.rules.clear()

    def ctl_reset(self, command):
        self.host.reset()

    def ctl_shutdown(self, command):
        self.host.loop.call_soon(self.host.shutdown_event.set)



class ControlSession:
    """One control connection: a command per line in, a reply per line out."""

    def __init__(self, control):
        self.control = control

    async def serve(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    command = json.loads(line)
                    reply = dict(self.control.run(command), ok=True)
                except Exception as error:  # any bad command is answered, never fatal
                    reply = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
                writer.write(json.dumps(reply).encode() + b"\n")
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

