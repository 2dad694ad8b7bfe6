#!/usr/bin/env python3
"""Black-box tests of the HTTP front of Velmarind.exe under Wine: slow,
oversized, malformed and pipelined requests, sent from Linux to 127.0.0.1
over raw sockets. Every load is bounded in count and time.

Usage: http_front_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as bb  # noqa: E402

HEAD_DEADLINE = 10  # seconds a request has for its request line and headers


def connect(addr, timeout=15):
    host, port = addr.split(":")
    return socket.create_connection((host, int(port)), timeout=timeout)


def read_reply(f):
    """One reply from a buffered socket file: (status, headers, body), or None at the end."""
    line = f.readline()
    if not line:
        return None
    status = int(line.split()[1])
    headers = {}
    while True:
        line = f.readline().rstrip(b"\r\n")
        if not line:
            break
        name, _, value = line.partition(b":")
        headers[name.decode().lower()] = value.decode().strip()
    body = f.read(int(headers.get("content-length", "0")))
    return status, headers, body


def exchange(addr, raw, timeout=15):
    """Sends raw bytes and returns the first reply and the seconds it took."""
    start = time.monotonic()
    with connect(addr, timeout) as s:
        s.sendall(raw)
        with s.makefile("rb") as f:
            reply = read_reply(f)
    return reply, time.monotonic() - start


def closed_after(sock, limit):
    """Seconds until the peer ends the connection (reading and dropping what it
    sends), or None when it is still open after limit seconds."""
    start = time.monotonic()
    sock.settimeout(0.5)
    while time.monotonic() - start < limit:
        try:
            if not sock.recv(4096):
                return time.monotonic() - start
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - start
    return None


class Tricklers:
    """Connections that each send a request head one byte at a time, every
    `every` seconds, and never finish it. Trickling starts with the first
    connection, so none waits long for its next byte. Bounded by count and
    by stop()."""

    HEAD = b"GET /api/drives HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"a" * 10000

    def __init__(self, addr, count, every=1.0):
        self.socks = []
        self.lock = threading.Lock()
        self.every = every
        self.stopped = threading.Event()
        self.cut = 0  # connections the server ended while they trickled
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        for _ in range(count):
            s = connect(addr)
            s.setblocking(False)
            s.send(self.HEAD[:1])
            with self.lock:
                self.socks.append(s)

    def _run(self):
        pos = 1
        gone = set()
        while not self.stopped.wait(self.every):
            byte = self.HEAD[pos % len(self.HEAD):pos % len(self.HEAD) + 1]
            pos += 1
            with self.lock:
                live = [s for s in self.socks if s not in gone]
            for s in live:
                try:
                    s.send(byte)
                except OSError:
                    gone.add(s)
            self.cut = len(gone)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        for s in self.socks:
            s.close()


class Front(bb.Served):
    """One program serves every test of the class."""

    @classmethod
    def setUpClass(cls):
        cls.serve(bb.DataFolder())

    def heartbeat_raw(self, extra=b""):
        return (b"POST /api/heartbeat HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n"
                b"Content-Type: application/json\r\nContent-Length: 2\r\n%s\r\n{}"
                % (self.addr.encode(), self.token.encode(), extra))

    def assert_serving(self):
        self.assertIsNone(self.prog.proc.poll(), "the program ended")
        reply, _ = exchange(self.addr, self.heartbeat_raw())
        self.assertEqual(reply[0], 200)

    def test_heartbeat_answered_while_two_hundred_connections_trickle_headers(self):
        slow = Tricklers(self.addr, 200, every=1.0)
        try:
            time.sleep(3)  # every trickler has sent a few bytes and waits for the next
            self.assertEqual(slow.cut, 0)  # all 200 still hold their connections
            # A starved heartbeat is answered only once the tricklers are cut
            # off at the head deadline; an answer well before it, with every
            # trickler still connected, shows the server kept serving. (The
            # bound is loose on purpose: a loaded machine slows every reply.)
            for attempt in range(3):
                reply, took = exchange(self.addr, self.heartbeat_raw())
                self.assertEqual(reply[0], 200)
                self.assertLess(took, HEAD_DEADLINE / 2)
                if attempt == 0:
                    self.assertEqual(slow.cut, 0)
        finally:
            slow.stop()

    def test_header_trickle_is_cut_off_at_the_head_deadline(self):
        slow = Tricklers(self.addr, 1, every=0.5)
        try:
            start = time.monotonic()
            while slow.cut == 0 and time.monotonic() - start < 2 * HEAD_DEADLINE:
                time.sleep(0.2)
            self.assertEqual(slow.cut, 1, "a trickle of 20 s was not refused")
            self.assertGreater(time.monotonic() - start, HEAD_DEADLINE - 1)
        finally:
            slow.stop()

    def test_oversized_header_block_is_refused_at_once(self):
        filler = b"".join(b"X-Filler-%d: %s\r\n" % (i, b"a" * 4000) for i in range(25))
        reply, _ = exchange(self.addr, self.heartbeat_raw(filler))
        self.assertEqual(reply[0], 431)
        self.assert_serving()

    def test_endless_header_line_is_not_read_on(self):
        # The server must stop reading long before 64 MiB: the send fails or
        # the refusal arrives while the line is still being sent.
        sent = 0
        refused = False
        with connect(self.addr) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: %s\r\nX-Long: " % self.addr.encode())
            chunk = b"a" * (1 << 20)
            s.settimeout(5)
            try:
                while sent < 64 << 20:
                    s.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                refused = True
        self.assertTrue(refused, "64 MiB of one header line were read")
        self.assert_serving()

    def test_long_paths_leave_the_server_answering(self):
        path = b"/" + b"a" * 8000
        for i in range(70):
            host = self.addr.encode() if i % 2 else b"evil.example"
            reply, _ = exchange(self.addr, b"GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host))
            self.assertIn(reply[0], (401, 403))
        self.assert_serving()

    def test_pipelined_requests_are_answered_in_order(self):
        get = (b"GET /api/heartbeat HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n\r\n"
               % (self.addr.encode(), self.token.encode()))
        for batch, want in [
            ([self.heartbeat_raw()] * 3, [200] * 3),
            ([self.heartbeat_raw(), get, self.heartbeat_raw()], [200, 405, 200]),
            ([self.heartbeat_raw()] * 50, [200] * 50),
        ]:
            with connect(self.addr) as s:
                s.sendall(b"".join(batch))
                with s.makefile("rb") as f:
                    got = []
                    for _ in want:
                        reply = read_reply(f)
                        got.append(reply and reply[0])
            self.assertEqual(got, want)

    def test_requests_without_a_readable_body_are_answered_at_once(self):
        base = (b"POST /api/heartbeat HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n"
                b"Content-Type: application/json\r\n" % (self.addr.encode(), self.token.encode()))
        for extra, want in [
            (b"", 200),  # no length and no transfer coding: the body is empty
            (b"Content-Length: -1\r\n", 400),
            (b"Content-Length: 1x\r\n", 400),
            (b"Content-Length: 2\r\nContent-Length: 3\r\n", 400),
            (b"Transfer-Encoding: gzip, chunked\r\n", 400),
            (b"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", 400),
        ]:
            reply, took = exchange(self.addr, base + extra + b"\r\n")
            self.assertEqual(reply[0], want, extra)
            self.assertLess(took, HEAD_DEADLINE / 2, extra)

    def test_chunked_body_is_read(self):
        body = b"2\r\n{}\r\n0\r\n\r\n"
        reply, _ = exchange(self.addr, (
            b"POST /api/show HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n"
            b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n%s"
            % (self.addr.encode(), self.token.encode(), body)))
        self.assertEqual(reply[0], 200)

    def test_every_request_meets_the_host_test_first(self):
        bad = b"Host: evil.example\r\n"
        for raw in [
            b"TRACE / HTTP/1.1\r\n" + bad + b"\r\n",
            b"CONNECT evil.example:443 HTTP/1.1\r\n" + bad + b"\r\n",
            b"FROB /api/heartbeat HTTP/1.1\r\n" + bad + b"\r\n",
            b"GET / HTTP/1.1\r\n" + bad + b"Range: bytes=9-1,x\r\n\r\n",
            b"POST /api/heartbeat HTTP/1.1\r\n" + bad + b"Content-Length: -1\r\n\r\n",
            b"POST /api/heartbeat HTTP/1.1\r\n" + bad + b"Transfer-Encoding: gzip\r\n\r\n",
            b"GET / HTTP/1.1\r\n\r\n",
        ]:
            reply, _ = exchange(self.addr, raw)
            self.assertEqual((reply[0], reply[2]), (403, b"bad host\n"), raw)

    def test_expect_continue_is_not_granted_before_the_host_test(self):
        with connect(self.addr, timeout=5) as s:
            s.sendall(b"POST /api/heartbeat HTTP/1.1\r\nHost: evil.example\r\n"
                      b"Content-Length: 2\r\nExpect: 100-continue\r\n\r\n")
            with s.makefile("rb") as f:
                self.assertEqual(read_reply(f)[0], 403)
        with connect(self.addr, timeout=5) as s:
            s.sendall(self.heartbeat_raw(b"Expect: 100-continue\r\n")[:-2])
            with s.makefile("rb") as f:
                self.assertEqual(read_reply(f)[0], 100)
                s.sendall(b"{}")
                self.assertEqual(read_reply(f)[0], 200)

    @unittest.skipUnless(shutil.which("ss"), "needs ss")
    def test_listen_backlog_is_the_system_maximum(self):
        port = self.addr.split(":")[1]
        out = subprocess.run(["ss", "-Hltn", "sport = :" + port], capture_output=True,
                             text=True, check=True).stdout.split()
        backlog = int(out[2])  # State Recv-Q Send-Q: Send-Q is the backlog of a listener
        with open("/proc/sys/net/core/somaxconn") as f:
            self.assertEqual(backlog, int(f.read()))


if __name__ == "__main__":
    bb.main()
