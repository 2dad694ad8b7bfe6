#!/usr/bin/env python3
"""Black-box tests of Velmarind.exe under Wine: the program is started with
--no-window --port 0 and a data folder of its own, and spoken to over real
HTTP from the Linux side.

The other black-box scripts import this one as their helper module: the
program runner, the data folder, a private copy of the prefix, the JSON API
calls and main().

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
import tempfile
import threading
import time
import unittest

ARGS = None
MAX_LOG = 2 * 1024 * 1024
URL = re.compile(r"http://(127\.0\.0\.1:\d+)/\?t=([0-9a-f]{48})")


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
    """One run of Velmarind.exe (or of the copy exe names); its standard output
    is collected line by line."""

    def __init__(self, data, *args, exe=None):
        env = dict(os.environ, VELMARIND_HOME=data.windows)
        self.proc = subprocess.Popen(
            [ARGS.wine_run, exe or ARGS.exe, *args],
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


def run_to_end(data, *args, timeout=60):
    """The exit code of one run of the program that is not expected to serve."""
    prog = Program(data, *args)
    try:
        return prog.wait(timeout)
    finally:
        prog.kill()


def wait_for(what, check, timeout=60):
    """check's first true answer, polled until timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.3)
    raise AssertionError("gave up waiting for " + what)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def other_tests_files(folder, names):
    """Fixture and data folders of tests that run in the source prefix now."""
    return [n for n in names if n.startswith(("vqtest-", "vq-blackbox-"))]


def private_prefix():
    """A copy of the project's prefix with real user folders, made before
    any Wine process runs in it."""
    source = prefix_dir()
    if not os.path.exists(os.path.join(source, ".velmarind-ready")):
        subprocess.run([os.path.join(os.path.dirname(ARGS.wine_run), "wine-prefix.sh")],
                       check=True)
    copy = os.path.join(tempfile.mkdtemp(prefix="vq-junk-"), "prefix")
    try:
        shutil.copytree(source, copy, symlinks=True, ignore=other_tests_files)
    except shutil.Error as e:
        # Other tests running in the source prefix remove their files meanwhile.
        vanished = [err for err in e.args[0] if "No such file" in str(err[2])]
        if len(vanished) != len(e.args[0]):
            raise
    # The source prefix has no links under its profiles; a copy keeps it so.
    for folder, dirs, files in os.walk(os.path.join(copy, "drive_c", "users")):
        for name in dirs + files:
            p = os.path.join(folder, name)
            if os.path.islink(p):
                os.unlink(p)
                os.makedirs(p)
    return copy


def remove_private_prefix(prefix):
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), timeout=60,
                   check=False)
    shutil.rmtree(os.path.dirname(prefix), ignore_errors=True)


def raw_api(case, method, path, body=None, headers=None):
    """(status, headers, body) of one call with case's token. These calls take
    the test case first so that a class not derived from Served can borrow them."""
    h = {"X-Velmarind-Token": case.token}
    if method == "POST":
        h["Content-Type"] = "application/json"
    h.update(headers or {})
    return request(case.addr, method, path, headers=h, body=body)


def json_api(case, method, path, body=None):
    """The JSON reply of a call that must succeed; a POST sends body as JSON."""
    data = json.dumps({} if body is None else body).encode() if method == "POST" else None
    status, _, reply = raw_api(case, method, path, body=data)
    case.assertEqual(status, 200, reply)
    return json.loads(reply)


def finish(case, job_id, timeout=120):
    """The job's final state once it stops running."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done = json_api(case, "GET", "/api/job?id=" + job_id)
        if done["job"]["state"] != "running":
            return done
        time.sleep(0.2)
    case.fail("job %s did not finish" % job_id)


def run_job(case, path, body, timeout=120):
    return finish(case, json_api(case, "POST", path, body)["jobId"], timeout)


def scan_report(case, module, timeout=120):
    """The report of a scan of module that must end done."""
    done = run_job(case, "/api/scan", {"module": module}, timeout)
    case.assertEqual(done["job"]["state"], "done", done)
    report = json_api(case, "GET", "/api/report?module=" + module)
    case.assertEqual(report["module"], module)
    return report


class Served(unittest.TestCase):
    """Tests of one program serving on a free port, shared by the class."""

    @classmethod
    def serve(cls, data, exe=None):
        """Starts the program with its home in data and reads its address and
        token from the first line it prints; a failed start tears the class down."""
        cls.data = data
        cls.prog = Program(data, "--no-window", "--port", "0", exe=exe)
        cls.url = cls.prog.first_line()
        m = URL.fullmatch(cls.url or "")
        if not m:
            cls.tearDownClass()
            raise RuntimeError("unexpected first line %r" % cls.url)
        cls.addr, cls.token = m.group(1), m.group(2)

    @classmethod
    def tearDownClass(cls):
        cls.prog.kill()
        cls.data.remove()

    raw_api = raw_api
    json_api = json_api
    finish = finish
    run_job = run_job
    scan = scan_report


class PrivatePrefix(Served):
    """A served program in a private copy of the prefix (see private_prefix)."""

    @classmethod
    def make_prefix(cls):
        """Makes the prefix, points the program at it and returns the Linux
        path of its user's home."""
        cls.prefix = private_prefix()
        os.environ["VELMARIND_WINEPREFIX"] = cls.prefix
        users = os.path.join(cls.prefix, "drive_c", "users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        return os.path.join(users, user)

    @classmethod
    def fake_powershell(cls, out):
        """Puts the fake program in the private prefix as Windows
        PowerShell, printing the line out whatever it is asked."""
        cls.fake_powershell_script("out %s\n" % out)

    @classmethod
    def fake_file_dialog(cls, answer):
        """Puts the fake program in the private prefix as Windows
        PowerShell, answering every file dialog with the paths that the file
        answer (a Windows path) holds, one a line, as the test last wrote it."""
        cls.fake_powershell_script("outfile %s\n" % answer)

    @classmethod
    def fake_powershell_script(cls, script):
        folder = os.path.join(cls.prefix, "drive_c", "windows", "system32", "WindowsPowerShell",
                              "v1.0")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(cls.prefix, "drive_c", "vq-fakes", "fake.exe"),
                    os.path.join(folder, "powershell.exe"))
        with open(os.path.join(folder, "powershell.fake"), "w", encoding="utf-8") as f:
            f.write(script)

    @classmethod
    def tearDownClass(cls):
        cls.prog.kill()
        remove_private_prefix(cls.prefix)


class RunningCopy(Served):
    """One program serves every test of the class; the last test quits it."""

    @classmethod
    def setUpClass(cls):
        data = DataFolder()
        # An old log above the limit: this start must move it aside.
        with open(data.path("velmarind.log"), "wb") as f:
            f.write(b"old\n" * (MAX_LOG // 4) + b"!")
        # Through Served itself: other classes call this setUpClass for their own.
        Served.serve.__func__(cls, data)

    api = raw_api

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
        self.assertEqual(run_to_end(self.data, "--map", "C:\\windows"), 0)
        with open(self.data.path("instance.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["addr"], self.addr)  # still the first copy's
        status, _, body = self.api("POST", "/api/heartbeat", body=b"{}")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["commands"], [{"room": "space", "path": "C:\\windows"}])
        with open(self.data.path("velmarind.log"), encoding="utf-8") as f:
            self.assertIn("already running; showing window", f.read())

    def test_5_port_in_use_ends_with_one(self):
        port = self.addr.split(":")[1]
        self.assertEqual(run_to_end(self.data, "--no-window", "--port", port), 1)
        with open(self.data.path("velmarind.log"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"\d\d:\d\d:\d\d listen: .*127\.0\.0\.1:%s" % port)
        with open(self.data.path("instance.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["addr"], self.addr)  # untouched
        status, _, _ = self.api("POST", "/api/heartbeat", body=b"{}")
        self.assertEqual(status, 200)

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
            self.assertEqual(run_to_end(data, "--no-such-option"), 2)
        finally:
            data.remove()


def main():
    """Reads --exe and --wine-run and runs the calling script's tests."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-run", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
