#!/usr/bin/env python3
"""Checks of bench/delay_proxy.py against small servers on 127.0.0.1:

  python3 -m unittest bench/test_delay_proxy.py
"""
import hashlib
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import delay_proxy  # noqa: E402

MIB = 1 << 20


class Server:
    """One connection accepted on 127.0.0.1, handled by `handle(connection)` on a thread."""

    def __init__(self, handle):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.failure = None

        def run():
            try:
                connection, _ = self.listener.accept()
                with connection:
                    connection.settimeout(10)
                    handle(connection)
            except Exception as e:  # noqa: BLE001 (shown by the test that waits for it)
                self.failure = e
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(20)
        self.listener.close()
        if self.failure:
            raise self.failure


def read_all(sock, limit):
    """Everything up to the end of the stream (at most limit bytes)."""
    parts, got = [], 0
    while got <= limit:
        data = sock.recv(1 << 20)
        if not data:
            break
        parts.append(data)
        got += len(data)
    return b"".join(parts)


def client(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


class DelayProxyTest(unittest.TestCase):
    def test_round_trip_and_half_close(self):
        # The server answers only once the client's end of stream reached it, then closes: the
        # answer comes after the handshake's round trip plus one, and the end of stream follows it.
        def answer(connection):
            asked = read_all(connection, 1024)
            connection.sendall(b"pong:" + asked)

        server = Server(answer)
        with delay_proxy.DelayProxy(server.port, rtt_ms=200) as proxy, client(proxy.port) as sock:
            start = time.monotonic()
            sock.sendall(b"ping")
            sock.shutdown(socket.SHUT_WR)
            self.assertEqual(read_all(sock, 1024), b"pong:ping")
            elapsed = time.monotonic() - start
        server.join()
        self.assertGreaterEqual(elapsed, 0.395)
        self.assertLess(elapsed, 0.6)

    def test_stream_keeps_its_rate_and_its_bytes(self):
        # 32 MiB as fast as the server sends: one chunk or one window per round trip would take
        # seconds at 100 ms; delayed in flight, it takes little more than the round trip.
        payload = os.urandom(32 * MIB)
        server = Server(lambda connection: connection.sendall(payload))
        with delay_proxy.DelayProxy(server.port, rtt_ms=100) as proxy, client(proxy.port) as sock:
            start = time.monotonic()
            got = read_all(sock, len(payload))
            elapsed = time.monotonic() - start
        server.join()
        self.assertEqual(hashlib.sha256(got).digest(), hashlib.sha256(payload).digest())
        self.assertGreaterEqual(elapsed, 0.2)  # the handshake's round trip and the way back
        self.assertLess(elapsed, 2.0)

    def test_a_receiver_that_does_not_read_stops_the_sender(self):
        # The proxy holds at most its window of what the client has not taken; the rest waits at the
        # server, and all of it arrives once the client reads.
        size = 48 * MIB
        sent = [0]

        def send(connection):
            block = b"x" * MIB
            for _ in range(size // MIB):
                connection.sendall(block)
                sent[0] += MIB

        server = Server(send)
        with delay_proxy.DelayProxy(server.port, rtt_ms=20, window_mib=1) as proxy, client(proxy.port) as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256 * 1024)
            time.sleep(1.5)
            held = [way.held for connection in list(proxy._server.connections)
                    for way in (connection.up, connection.down)]
            stalled_at = sent[0]
            got = read_all(sock, size)
        server.join()
        self.assertLessEqual(max(held), 1 * MIB + delay_proxy.CHUNK)
        self.assertLess(stalled_at, size)
        self.assertEqual(len(got), size)

    def test_no_server_resets_the_client(self):
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]  # bound, never listening: refused
            with delay_proxy.DelayProxy(port, rtt_ms=50) as proxy, client(proxy.port) as sock:
                sock.sendall(b"hello")
                start = time.monotonic()
                try:
                    ended = sock.recv(16) == b""
                except ConnectionResetError:
                    ended = True
                self.assertTrue(ended)
                self.assertLess(time.monotonic() - start, 2.0)


if __name__ == "__main__":
    unittest.main()
