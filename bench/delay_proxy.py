#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that makes the round trip to a server longer, for the benchmarks (the
kernel's netem is not there on every machine).

  python3 bench/delay_proxy.py --listen PORT --upstream PORT --rtt-ms 100

Every byte takes half of --rtt-ms longer each way, and nothing else changes: each chunk read is
stamped and written out at its arrival plus the delay (one timer per connection and way, set for
the oldest chunk still held), so a stream keeps its rate, up to --window-mib held each way (16 MiB:
320 MiB/s at 100 ms). Past that (a receiving side that stops taking what it is sent fills it), the
proxy stops reading from the sender, whose own TCP window then closes. The connection's set-up
costs a round trip as well: the client's first bytes leave once its handshake would have come
back (one round trip after the accept), and the server is connected when they reach it, half a
round trip later; so a request's first answer comes two round trips after the client's connect,
as on a line (more for TLS, whose handshake goes through as any other bytes). The proxy only
forwards bytes, so TLS goes end to end and the server's certificate still names the host the
client asked for. An end of stream is passed on, after the delay, as an end of stream (a
half-close); a reset is passed on at once as a reset.

Prints the port it listens on (useful with --listen 0) once it accepts, and on the way out one
line of JSON: connections, bytes forwarded, its own CPU seconds. It stops on SIGINT or SIGTERM,
and with --stop-on-stdin-eof when its standard input ends (so it never outlives the process that
started it with a pipe there).

As a module: `with DelayProxy(upstream_port, rtt_ms) as proxy: ... proxy.port ...` runs it on a
thread of its own.
"""
import argparse
import asyncio
import collections
import json
import signal
import sys
import threading
import time

HOST = "127.0.0.1"
CHUNK = 64 * 1024
MIB = 1 << 20
IDLE_CHECK_S = 5.0


class _Way:
    """One way of one connection: chunks stamped on arrival, written out when due."""

    def __init__(self, connection, delay, window):
        self.connection = connection
        self.loop = connection.loop
        self.delay = delay
        self.window = window
        self.src = None  # the transport read from
        self.dst = None  # the transport written to; None until the server is connected
        self.queue = collections.deque()  # (due, bytes); b"" is the end of the stream
        self.held = 0
        self.timer = None
        self.full = False  # the window held: src paused until half of it is out
        self.blocked = False  # dst's own buffer above its mark: nothing more written until it drains
        self.paused = False
        self.ended = False  # the end of the stream passed on
        self.forwarded = 0

    def push(self, data):
        self.queue.append((self.loop.time() + self.delay, data))
        self.held += len(data)
        if self.held >= self.window and not self.full:
            self.full = True
            self.flow()
        self.arm()

    def arm(self):
        if self.timer is None and self.queue and self.dst is not None and not self.blocked:
            self.timer = self.loop.call_at(self.queue[0][0], self.deliver)

    def deliver(self):
        self.timer = None
        # Everything due by now (within a millisecond: the timer's own slack) in one go, while the
        # receiving side takes it: what it does not take yet stays here, not in the transport's
        # buffer (which would copy it again).
        now = self.loop.time() + 0.001
        while self.queue and self.queue[0][0] <= now and not self.blocked:  # bounded by what is held
            _, data = self.queue.popleft()
            if data:
                self.held -= len(data)
                self.forwarded += len(data)
                self.dst.write(data)  # may call pause_writing, which sets blocked
            else:
                self.ended = True
                try:
                    if self.dst.can_write_eof():
                        self.dst.write_eof()
                except OSError:  # the receiving side is gone already (reset)
                    self.connection.close(abort=True)
                    return
                self.connection.way_ended()
                return
        if self.full and self.held < self.window // 2:
            self.full = False
            self.flow()
        self.arm()

    def unblock(self):
        self.blocked = False
        if self.timer is None and self.queue and self.queue[0][0] <= self.loop.time() + 0.001:
            self.deliver()
        else:
            self.arm()

    def flow(self):
        # Only the window stops the reading: a receiving side that is slow for a moment leaves
        # what is in flight in flight, as on a line.
        if self.src is not None and self.full != self.paused and not self.src.is_closing():
            self.paused = self.full
            if self.paused:
                self.src.pause_reading()
            else:
                self.src.resume_reading()

    def stop(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        self.queue.clear()


class _Side(asyncio.BufferedProtocol):
    """One socket of a connection (the client's or the server's): what it reads goes out on `out`,
    and `into` writes to it."""

    def __init__(self, connection, out, into):
        self.connection = connection
        self.out = out
        self.into = into
        self.buffer = memoryview(bytearray(CHUNK))  # read into in place: no new buffer per read

    def connection_made(self, transport):
        self.transport = transport
        self.out.src = transport
        self.into.dst = transport
        self.into.arm()

    def get_buffer(self, sizehint):
        return self.buffer

    def buffer_updated(self, nbytes):
        self.connection.active = self.connection.loop.time()
        self.out.push(bytes(self.buffer[:nbytes]))

    def eof_received(self):
        self.out.push(b"")
        return True  # still open the other way: half-closed

    def connection_lost(self, exc):
        self.connection.lost(exc)

    def pause_writing(self):
        self.into.blocked = True

    def resume_writing(self):
        self.into.unblock()


class _Connection:
    def __init__(self, server):
        self.server = server
        self.loop = asyncio.get_running_loop()
        self.active = self.loop.time()
        # The client's first bytes would leave once its handshake is back (one round trip) and reach
        # the server half a round trip later: the server is connected then, and what the client
        # sent before waits for it.
        self.up = _Way(self, server.delay, server.window)
        self.down = _Way(self, server.delay, server.window)
        self.client = _Side(self, self.up, self.down)
        self.upstream = None
        self.closed = False
        self.connect_task = self.loop.create_task(self.connect(server.rtt + server.delay))
        self.watch = self.loop.call_later(IDLE_CHECK_S, self.check_idle)
        server.connections.add(self)
        server.accepted += 1

    async def connect(self, after):
        await asyncio.sleep(after)
        try:
            transport, self.upstream = await asyncio.wait_for(self.loop.create_connection(
                lambda: _Side(self, self.down, self.up), HOST, self.server.upstream_port), timeout=10)
        except (OSError, asyncio.TimeoutError):
            self.close(abort=True)  # no server: the client is reset, as by a host that refuses
            return
        if self.closed:
            transport.abort()

    def check_idle(self):
        if self.closed:
            return
        if self.loop.time() - self.active > self.server.idle_s:
            self.close(abort=True)
        else:
            self.watch = self.loop.call_later(IDLE_CHECK_S, self.check_idle)

    def way_ended(self):
        if self.up.ended and self.down.ended:
            self.close(abort=False)

    def lost(self, exc):
        # Closed by us after both ends of stream, or a reset (or a close with data still unsent):
        # the other side is reset at once.
        self.close(abort=not (self.up.ended and self.down.ended) or exc is not None)

    def close(self, abort):
        if self.closed:
            return
        self.closed = True
        self.watch.cancel()
        self.connect_task.cancel()
        for way in (self.up, self.down):
            way.stop()
        for side in (self.client, self.upstream):
            transport = getattr(side, "transport", None)
            if transport is not None and not transport.is_closing():
                if abort:
                    transport.abort()
                else:
                    transport.close()
        self.server.forwarded += self.up.forwarded + self.down.forwarded
        self.server.connections.discard(self)


class _Server:
    def __init__(self, upstream_port, rtt_ms, window_mib=16, idle_s=600.0):
        self.upstream_port = upstream_port
        self.rtt = rtt_ms / 1000.0
        self.delay = self.rtt / 2
        self.window = int(window_mib * MIB)
        self.idle_s = idle_s
        self.connections = set()
        self.accepted = 0
        self.forwarded = 0

    async def run(self, listen_port, ready, stop):
        """Serves until stop (an asyncio.Event) is set; ready(port) once it accepts."""
        loop = asyncio.get_running_loop()
        server = await loop.create_server(lambda: _Connection(self).client, HOST, listen_port)
        ready(server.sockets[0].getsockname()[1])
        try:
            await stop.wait()
        finally:
            server.close()
            for connection in list(self.connections):
                connection.close(abort=True)
            await server.wait_closed()


class DelayProxy:
    """The proxy on a thread of its own: start() returns once it accepts on .port; stop() ends it."""

    def __init__(self, upstream_port, rtt_ms, listen_port=0, window_mib=16):
        self._server = _Server(upstream_port, rtt_ms, window_mib)
        self._listen_port = listen_port
        self._thread = None
        self._loop = None
        self._stop = None
        self._ready = threading.Event()
        self._failure = None
        self.port = None

    def start(self, timeout=10.0):
        def main():
            async def serve():
                self._loop = asyncio.get_running_loop()
                self._stop = asyncio.Event()

                def ready(port):
                    self.port = port
                    self._ready.set()
                await self._server.run(self._listen_port, ready, self._stop)
            try:
                asyncio.run(serve())
            except Exception as e:  # reported by start(); the thread just ends
                self._failure = e
                self._ready.set()

        self._thread = threading.Thread(target=main, name="delay-proxy", daemon=True)
        self._thread.start()
        if not self._ready.wait(timeout) or self._failure:
            raise RuntimeError(f"the delay proxy did not start: {self._failure or 'timed out'}")
        return self

    def stop(self, timeout=10.0):
        if self._thread and self._thread.is_alive() and self._loop:
            self._loop.call_soon_threadsafe(self._stop.set)
            self._thread.join(timeout)

    @property
    def connections(self):
        return self._server.accepted

    @property
    def forwarded(self):
        return self._server.forwarded

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=int, default=0, help="port on 127.0.0.1 (0: any free one, printed)")
    parser.add_argument("--upstream", type=int, required=True, help="the server's port on 127.0.0.1")
    parser.add_argument("--rtt-ms", type=float, required=True, help="added to the round trip, half each way")
    parser.add_argument("--window-mib", type=float, default=16, help="at most this much held each way")
    parser.add_argument("--stop-on-stdin-eof", action="store_true", help="stop when standard input ends")
    args = parser.parse_args()
    if args.rtt_ms < 0 or args.window_mib <= 0 or not 0 <= args.listen <= 65535:
        parser.error("--rtt-ms must be 0 or more, --window-mib above 0, --listen a port")
    server = _Server(args.upstream, args.rtt_ms, args.window_mib)

    async def serve():
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        for sig in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(sig, stop.set)
        if args.stop_on_stdin_eof:
            def watch():
                sys.stdin.buffer.read()  # returns at the end of the input, whatever came before
                loop.call_soon_threadsafe(stop.set)
            threading.Thread(target=watch, daemon=True).start()

        def ready(port):
            print(port, flush=True)
        await server.run(args.listen, ready, stop)

    asyncio.run(serve())
    print(json.dumps({"connections": server.accepted, "bytes": server.forwarded,
                      "cpu_s": round(time.process_time(), 3)}), flush=True)


if __name__ == "__main__":
    sys.exit(main())
