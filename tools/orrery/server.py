"""Serving: the command line, the listeners of the protocol and the control channel on one event loop,
and the self-test.

Standard library only.
"""

import argparse
import asyncio
import errno
import json
import os
import signal
import socket
import stat
import sys
import threading

from . import wire
from .catalogue import OPERATIONS_FILE
from .control import Control, ControlSession
from .elements import SHM_DIR
from .host import DEFAULT_VERSION, Connection, Host

DEFAULT_PORT = 12345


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
            ControlSession(Control(self.host)).serve, "127.0.0.1", self.options.control_port, limit=1 << 28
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
        # Control sessions still open end here, while the loop can still close their sockets.
        sessions = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
        for task in sessions:
            task.cancel()
        await asyncio.gather(*sessions, return_exceptions=True)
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
# Self-test: a smoke check of a live host (its tests check the rest)


def self_test():
    """Starts a host in this process and speaks to it over real sockets: exact reply bytes, a shared
    stack's segment, an end call, the control channel."""
    options = parse_options(["--port", "0", "--bind", "127.0.0.1", "--measurement-time", "0.05"])
    loop = asyncio.new_event_loop()
    simulator = Simulator(options)
    ready = threading.Event()

    def run():
        asyncio.set_event_loop(loop)
        loop.run_until_complete(simulator.run(lambda sim: ready.set()))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    if not ready.wait(10):
        print("self-test failed: the host did not start")
        return 1

    failures = []
    checks = 0

    def check(condition, what):
        nonlocal checks
        checks += 1
        if not condition:
            failures.append(what)
            print("FAIL: %s" % what, file=sys.stderr)

    control_socket = socket.create_connection(("127.0.0.1", simulator.control_port), timeout=10)
    control_stream = control_socket.makefile("rb")

    def control(cmd):
        control_socket.sendall(json.dumps({"cmd": cmd}).encode() + b"\n")
        return json.loads(control_stream.readline())

    segment = None
    try:
        with socket.create_connection(("127.0.0.1", simulator.port), timeout=10) as sock:
            framer = wire.Framer()
            pending = []

            def read():
                while not pending:
                    data = sock.recv(65536)
                    if not data:
                        raise ConnectionError("connection closed by the host")
                    pending.extend(framer.feed(data))
                return pending.pop(0)

            def result(request_id, method, *params):
                sock.sendall(wire.encode({"id": request_id, "method": method, "params": list(params)}))
                return wire.parse(read())[0]["result"]

            sock.sendall(b'{"id":0,"method":"Orrery.version","params":[0]}')
            reply = read()
            expected = b'{"id":0,"result":"' + options.version.encode() + b'"}'
            check(reply == expected, "version reply %r" % reply)
            stack = result(1, "Orrery.active_stack", 0)
            segment = os.path.join(SHM_DIR, result(2, "Stack.share", stack))
            check(os.path.getsize(segment) == 64 * 48 * 2, "segment size")
            sock.sendall(wire.encode({"method": "Stack.delete", "params": [stack]}))
            result(3, "Orrery.version", 0)  # a round trip: the notification before it is handled
            check(not os.path.exists(segment), "segment removed at 0 references")
            result(4, "Orrery.connect_end", 0, 7, 0)
            result(5, "Orrery.start", 0, result(6, "Orrery.active_measurement", 0))
            check(wire.parse(read())[0] == {"method": "call", "params": 7}, "end call")
        stats = control("stats")
        check(stats["ok"] and "internal_errors" not in stats["counters"], "no internal errors %r" % stats)
    except Exception as error:  # a failed exchange is a failed check
        check(False, "%s: %s" % (type(error).__name__, error))
    finally:
        control("shutdown")
        control_socket.close()
        thread.join(10)
        loop.close()
    check(segment is None or not os.path.exists(segment), "segment removed at exit")
    if failures:
        print("self-test failed: %d of %d checks" % (len(failures), checks))
        return 1
    print("self-test passed: %d checks" % checks)
    return 0


def main(argv=None):
    options = parse_options(argv)
    if options.self_test:
        return self_test()
    return serve(options)
