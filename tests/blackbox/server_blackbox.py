#!/usr/bin/env python3
"""Black-box tests of Velmarind.exe under Wine: the program is started with
--no-window --port 0 and a data folder of its own, and spoken to over real
HTTP from the Linux side.

Usage: server_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import argparse
import http.client
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import threading
import time
import unittest

ARGS = None
MAX_LOG = 2 * 1024 * 1024


def prefix_dir():
    here = os.path.dirname(os.path.abspath(ARGS.wine_run))
    return os.environ.get("VELMARIND_WINEPREFIX", os.path.join(here, "..", ".wineprefix"))


class DataFolder:
    """A fresh folder on the prefix's C: drive, with its Windows and Linux names."""

    def __init__(self):
        name = "vq-blackbox-" + secrets.token_hex(6)
        self.linux = os.path.join(prefix_dir(), "drive_c", name)
        self.windows = "C:\\" + name
        os.makedirs(self.linux)

    def path(self, name):
        return os.path.join(self.linux, name)

    def remove(self):
        shutil.rmtree(self.linux, ignore_errors=True)


class Program:
    """One run of Velmarind.exe; its standard output is collected line by line."""

    def __init__(self, data, *args):
        env = dict(os.environ, VELMARIND_HOME=data.windows)
        self.proc = subprocess.Popen(
            [ARGS.wine_run, ARGS.exe, *args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
        )
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self.proc.stderr.read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def first_line(self, timeout=90):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.lines:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self.lines:
                    break
                self.cond.wait(min(left, 0.5))
            return self.lines[0] if self.lines else None

    def wait(self, timeout):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def request(addr, method, path, host=None, headers=None, body=None):
    hostname, port = addr.split(":")
    conn = http.client.HTTPConnection(hostname, int(port), timeout=15)
    h = {"Host": host if host is not None else addr}
    h.update(headers or {})
    conn.request(method, path, body=body, headers=h)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data


class RunningCopy(unittest.TestCase):
    """One program serves every test of the class; the last test quits it."""

    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        # An old log above the limit: this start must move it aside.
        with open(cls.data.path("velmarind.log"), "wb") as f:
            f.write(b"old\n" * (MAX_LOG // 4) + b"!")
        cls.prog = Program(cls.data, "--no-window", "--port", "0")
        cls.url = cls.prog.first_line()
        if not cls.url:
            cls.prog.kill()
            raise RuntimeError("the program printed no address")
        m = re.fullmatch(r"http://(127\.0\.0\.1:\d+)/\?t=([0-9a-f]{48})", cls.url)
        if not m:
            cls.prog.kill()
            raise RuntimeError("unexpected first line %r" % cls.url)
        cls.addr, cls.token = m.group(1), m.group(2)

    @classmethod
    def tearDownClass(cls):
        cls.prog.kill()
        cls.data.remove()

    def api(self, method, path, body=None, headers=None):
        h = {"X-Velmarind-Token": self.token}
        if method == "POST":
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        return request(self.addr, method, path, headers=h, body=body)

    def test_1_printed_url_and_instance_record_agree(self):
        with open(self.data.path("instance.json"), encoding="utf-8") as f:
            rec = json.load(f)
        self.assertEqual(list(rec), ["url", "addr", "token", "pid"])
        self.assertEqual(rec["url"], self.url)
        self.assertEqual(rec["addr"], self.addr)
        self.assertEqual(rec["token"], self.token)
        self.assertIsInstance(rec["pid"], int)
        self.assertGreater(rec["pid"], 0)

    def test_1_log_moved_aside_above_two_mebibytes(self):
        self.assertEqual(os.path.getsize(self.data.path("velmarind.log.1")), MAX_LOG + 1)
        with open(self.data.path("velmarind.log"), encoding="utf-8") as f:
            log = f.read()
        first = log.splitlines()[0]
        self.assertRegex(
            first,
            r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Velmarind 2\.1\.0 starting \(.*\) "
            r'args=\["--no-window" "--port" "0"\]$',
        )
        self.assertIn("listening on " + self.addr, log)
        self.assertNotIn(self.token, log)

    def test_2_wrong_host_is_refused(self):
        port = self.addr.split(":")[1]
        for host in ["localhost", "LOCALHOST:" + port, "[::1]:" + port, "example.com:" + port,
                     "127.0.0.1:1"]:
            status, headers, body = request(self.addr, "GET", "/?t=" + self.token, host=host)
            self.assertEqual(status, 403, host)
            self.assertEqual(body, b"bad host\n", host)
            self.assertNotIn("set-cookie", headers)
            self.assertNotIn("x-frame-options", headers)
        status, _, _ = request(self.addr, "GET", "/", host="localhost:" + port,
                               headers={"Cookie": "vq_t=" + self.token})
        self.assertEqual(status, 200)

    def test_2_cookie_flow(self):
        status, headers, _ = request(self.addr, "GET", "/?t=" + self.token)
        self.assertEqual(status, 302)
        self.assertEqual(headers["location"], "/")
        cookie = headers["set-cookie"]
        self.assertEqual(cookie, "vq_t=%s; Path=/; HttpOnly; SameSite=Strict" % self.token)
        jar = {"Cookie": cookie.split(";")[0]}

        status, headers, body = request(self.addr, "GET", "/", headers=jar)
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertIn("default-src 'self'", headers["content-security-policy"])
        self.assertEqual(headers["x-frame-options"], "DENY")
        self.assertIn(b"<title>Velmarind</title>", body)

        status, _, body = request(self.addr, "GET", "/")
        self.assertEqual(status, 401)
        self.assertIn(b"Please open Velmarind from its shortcut.", body)

        status, _, body = request(self.addr, "POST", "/api/heartbeat",
                                  headers=dict(jar, **{"Content-Type": "application/json"}),
                                  body=b"{}")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["ok"], True)
        status, _, body = request(self.addr, "GET", "/api/heartbeat", headers=jar)
        self.assertEqual((status, body), (405, b"POST required\n"))
        status, _, body = request(self.addr, "POST", "/api/heartbeat",
                                  headers=dict(jar, **{"Sec-Fetch-Site": "cross-site",
                                                       "Content-Type": "application/json"}))
        self.assertEqual((status, body), (403, b"cross-site request refused\n"))

    def test_3_body_over_four_mebibytes(self):
        # The show route ignores a body it cannot read: the reader stops at
        # 4 MiB and the server goes on serving.
        status, _, body = self.api("POST", "/api/show", body=b" " * (4 * 1024 * 1024 + 1))
        self.assertEqual((status, json.loads(body)), (200, {"ok": True}))
        status, _, _ = self.api("POST", "/api/heartbeat", body=b"{}")
        self.assertEqual(status, 200)

    def test_4_second_start_hands_over(self):
        # Take any command already queued, so the hand-over's is the only one.
        self.api("POST", "/api/heartbeat", body=b"{}")
        second = Program(self.data, "--map", "C:\\windows")
        try:
            code = second.wait(60)
        finally:
            second.kill()
        self.assertEqual(code, 0)
        with open(self.data.path("instance.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["addr"], self.addr)  # still the first copy's
        status, _, body = self.api("POST", "/api/heartbeat", body=b"{}")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["commands"], [{"room": "space", "path": "C:\\windows"}])
        with open(self.data.path("velmarind.log"), encoding="utf-8") as f:
            self.assertIn("already running; showing window", f.read())

    def test_9_quit_ends_the_process_and_removes_the_record(self):
        status, _, body = self.api("POST", "/api/quit", body=b"{}")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"ok": True})
        self.assertEqual(self.prog.wait(30), 0)
        self.assertFalse(os.path.exists(self.data.path("instance.json")))


class CommandLine(unittest.TestCase):
    def test_undefined_option_exits_with_two(self):
        data = DataFolder()
        try:
            prog = Program(data, "--no-such-option")
            try:
                self.assertEqual(prog.wait(60), 2)
            finally:
                prog.kill()
        finally:
            data.remove()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-run", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
