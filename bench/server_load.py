#!/usr/bin/env python3
"""Loads for scripts/bench-server.sh, sent only to 127.0.0.1 and bounded in
count and time.

  server_load.py slow ADDR COUNT SECONDS
      keeps COUNT slow clients connected for SECONDS: half trickle a request
      head, half a request body, one byte a second each; a client the server
      cuts off connects again.
  server_load.py open ADDR TOKEN RATE SECONDS
      sends POST /api/heartbeat at a fixed RATE per second whatever the
      replies do (an open loop), and prints the rate reached and the latency
      percentiles, each latency counted from the moment its request was due.
  server_load.py fetch ADDR TOKEN PATH CLIENTS REPEATS [SAVE]
      CLIENTS client processes on kept-alive connections each GET PATH
      REPEATS times, each round of fetches starting together; prints the
      median and worst latency of one fetch and the reply's length. SAVE
      keeps the last body.
  server_load.py heavy ADDR TOKEN PATH CLIENTS SECONDS
      keeps CLIENTS clients fetching PATH back to back for SECONDS (the heavy
      load beside which bench-server.sh times the heartbeat).
"""
import asyncio
import multiprocessing
import queue
import socket
import sys
import time

MAX_OPEN_CONNECTIONS = 256


async def slow_client(addr, n, until):
    host, port = addr.split(":")
    if n % 2:
        first = b"GET /api/heartbeat HTTP/1.1\r\nHost: %s\r\n" % addr.encode()
        rest = b"X-Slow: " + b"a" * 100000
    else:
        first = (b"POST /api/heartbeat HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                 b"Content-Length: 100000\r\n\r\n" % addr.encode())
        rest = b" " * 100000
    while time.monotonic() < until:
        try:
            _, w = await asyncio.open_connection(host, int(port))
            w.write(first)
            await w.drain()
            for i in range(len(rest)):
                if time.monotonic() >= until:
                    break
                await asyncio.sleep(1)
                w.write(rest[i:i + 1])
                await w.drain()
            w.close()
        except OSError:
            await asyncio.sleep(0.1)


async def slow(addr, count, seconds):
    until = time.monotonic() + seconds
    await asyncio.gather(*(slow_client(addr, n, until) for n in range(count)))


async def read_head(reader):
    """A reply's status line and headers: (status, content length, whether
    the server closes the connection after this reply)."""
    status = await reader.readline()
    if not status:
        raise ConnectionError("closed")
    length, closing = 0, False
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError("closed")
        if line in (b"\r\n", b"\n"):
            return int(status.split()[1]), length, closing
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value)
        elif name == b"connection" and b"close" in value.lower():
            closing = True


async def heartbeat(reader, writer, raw):
    writer.write(raw)
    await writer.drain()
    status, length, closing = await read_head(reader)
    if closing:
        raise ConnectionError("closing")
    await reader.readexactly(length)
    return status


async def open_loop(addr, token, rate, seconds):
    host, port = addr.split(":")
    raw = (b"POST /api/heartbeat HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n"
           b"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
           % (addr.encode(), token.encode()))
    idle = []
    opened = 0
    latencies = []
    errors = 0

    async def one(due):
        nonlocal opened, errors
        # A kept-alive connection the server has closed after its idle time
        # fails at once: the request goes again on a new connection, as
        # browsers do.
        for attempt in range(2):
            reused = bool(idle) and attempt == 0
            conn = None
            try:
                if reused:
                    conn = idle.pop()
                elif opened < MAX_OPEN_CONNECTIONS:
                    opened += 1
                    conn = await asyncio.open_connection(host, int(port))
                else:
                    errors += 1
                    return
                status = await heartbeat(*conn, raw)
                latencies.append(time.monotonic() - due)
                if status != 200:
                    errors += 1
                idle.append(conn)
                return
            except (OSError, ConnectionError, asyncio.IncompleteReadError, ValueError,
                    IndexError):
                if conn:
                    opened -= 1
                    conn[1].close()
                if not reused:
                    errors += 1
                    return

    start = time.monotonic() + 0.2
    total = int(rate * seconds)
    tasks = []
    for i in range(total):
        due = start + i / rate
        delay = due - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        tasks.append(asyncio.ensure_future(one(due)))
    _, late = await asyncio.wait(tasks, timeout=30)
    for t in late:  # no reply within 30 s: counted as failed
        t.cancel()
        errors += 1
    took = time.monotonic() - start
    latencies.sort()

    def pct(p):
        if not latencies:
            return float("nan")
        return latencies[min(len(latencies) - 1, int(p / 100 * len(latencies)))] * 1000

    print("open %d/s: reached %.0f/s p50 %.2f ms p99 %.2f ms errors %d"
          % (rate, len(latencies) / took, pct(50), pct(99), errors))


async def get(reader, writer, raw):
    """One GET on a kept-alive connection: (status, body)."""
    writer.write(raw)
    await writer.drain()
    status, length, _ = await read_head(reader)
    body = await reader.readexactly(length)
    return status, body


def get_request(addr, token, path):
    return (b"GET %s HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n\r\n"
            % (path.encode(), addr.encode(), token.encode()))


def fetch_one(addr, raw, repeats, barrier, results, save):
    """One client process: REPEATS fetches on one kept-alive connection, each
    started together with the other clients' (the barrier)."""
    host, port = addr.split(":")
    sock = socket.create_connection((host, int(port)))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = bytearray(1 << 20)
    body = b""
    for _ in range(repeats):
        barrier.wait()
        t0 = time.monotonic()
        head = b""
        for attempt in range(2):
            # A kept-alive connection the server closed after its idle time
            # (while this client waited for the others) fails before any
            # byte: the fetch goes again on a new connection, as browsers do.
            try:
                sock.sendall(raw)
                while b"\r\n\r\n" not in head:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise ConnectionError("closed")
                    head += chunk
                break
            except (ConnectionError, OSError):
                if head or attempt:
                    raise
                sock.close()
                sock = socket.create_connection((host, int(port)))
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        head, _, rest = head.partition(b"\r\n\r\n")
        status = int(head.split()[1])
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        got = len(rest)
        keep = [rest] if save else None
        while got < length:
            n = sock.recv_into(buf, min(len(buf), length - got))
            if n == 0:
                raise SystemExit("connection closed")
            if save:
                keep.append(bytes(buf[:n]))
            got += n
        results.put((time.monotonic() - t0, status, length))
        if save:
            body = b"".join(keep)
    sock.close()
    if save:
        with open(save, "wb") as f:
            f.write(body)


def fetch(addr, token, path, clients, repeats, save):
    """CLIENTS processes (so the client side is never the one bottleneck)."""
    raw = get_request(addr, token, path)
    barrier = multiprocessing.Barrier(clients)
    results = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=fetch_one,
                                     args=(addr, raw, repeats, barrier, results,
                                           save if i == 0 else ""))
             for i in range(clients)]
    for p in procs:
        p.start()
    got = []
    while len(got) < clients * repeats:
        try:
            got.append(results.get(timeout=1))
        except queue.Empty:
            if any(p.exitcode not in (None, 0) for p in procs):
                for p in procs:
                    p.kill()
                raise SystemExit("a client failed")
    for p in procs:
        p.join()
    bad = [s for _, s, _ in got if s != 200]
    if bad:
        raise SystemExit("status %d" % bad[0])
    latencies = sorted(t for t, _, _ in got)
    print("fetch clients=%d repeats=%d bytes=%d median_ms=%.2f worst_ms=%.2f"
          % (clients, repeats, got[0][2], latencies[len(latencies) // 2] * 1000,
             latencies[-1] * 1000))


async def heavy(addr, token, path, clients, seconds):
    host, port = addr.split(":")
    raw = get_request(addr, token, path)
    until = time.monotonic() + seconds
    done = [0]

    async def client():
        conn = await asyncio.open_connection(host, int(port), limit=1 << 20)
        while time.monotonic() < until:
            try:
                await get(*conn, raw)
                done[0] += 1
            except (OSError, ConnectionError, asyncio.IncompleteReadError):
                conn = await asyncio.open_connection(host, int(port), limit=1 << 20)
        conn[1].close()

    await asyncio.gather(*(client() for _ in range(clients)))
    print("heavy fetches=%d" % done[0])


def main():
    if sys.argv[1] == "slow":
        asyncio.run(slow(sys.argv[2], int(sys.argv[3]), float(sys.argv[4])))
    elif sys.argv[1] == "open":
        asyncio.run(open_loop(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])))
    elif sys.argv[1] == "fetch":
        fetch(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]),
              sys.argv[7] if len(sys.argv) > 7 else "")
    elif sys.argv[1] == "heavy":
        asyncio.run(heavy(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]),
                          float(sys.argv[6])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
