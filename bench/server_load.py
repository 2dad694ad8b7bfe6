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
"""
import asyncio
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


async def heartbeat(reader, writer, raw):
    writer.write(raw)
    await writer.drain()
    status = await reader.readline()
    length = 0
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError("closed")
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
        if name.strip().lower() == b"connection" and b"close" in value.lower():
            raise ConnectionError("closing")
    await reader.readexactly(length)
    return int(status.split()[1])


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


def main():
    if sys.argv[1] == "slow":
        asyncio.run(slow(sys.argv[2], int(sys.argv[3]), float(sys.argv[4])))
    elif sys.argv[1] == "open":
        asyncio.run(open_loop(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
