"""orrery_harness.py -- the simulated host for tests: a child process on ephemeral ports with its
control channel (SimProcess), a protocol client byte for byte (RawClient), and waiting on a condition.

Importable by the Python tests of every folder (their conftest puts this folder on the path).
"""

import collections
import json
import os
import socket
import subprocess
import sys
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOLS = os.path.join(SOURCE_DIR, "tools")
SIM_SCRIPT = os.path.join(TOOLS, "orrery_sim.py")
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)

from orrery import wire  # noqa: E402
from orrery.catalogue import HostError  # noqa: E402


def wait_for(condition, timeout=5.0):
    """Polls until condition() is true; returns whether it became true within the time-out."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class SimProcess:
    """Runs the simulator as a child process on ephemeral ports: `with SimProcess() as sim: ...`."""

    def __init__(self, *arguments, python=sys.executable):
        command = [python, SIM_SCRIPT, "--port", "0", "--exit-with-stdin", *arguments]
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

