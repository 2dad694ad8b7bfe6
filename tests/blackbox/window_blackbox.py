#!/usr/bin/env python3
"""Black-box test of the program's own window: Velmarind.exe under Wine,
started without --no-window in a private copy of the prefix.

With the WebView2 stand-in (tests/fakes/webview2.cpp) as the runtime, a
plain start opens its main window on a one-time address, which opens the
page once; with the window up, the background care loop starts a due
check-up by itself and the monitor's sampler runs; the interface's quit
closes the window, keeps its rectangle and ends the program cleanly, the
monitor's history holding a line. With VELMARIND_WINDOW=Browser a stand-in
Edge is started with the app-window arguments, and no command line holds
the token.

The private prefix's web addresses go nowhere (see scripts/wine-prefix.sh),
and its only browser is the stand-in, so no real browser is ever reached.

Usage: window_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import glob
import json
import os
import re
import shutil
import unittest

import server_blackbox as sb

RUNTIME = "C:\\vq-fakes\\webview2"
CODE_URL = re.compile(r"http://(127\.0\.0\.1:\d+)/\?c=([0-9a-f]{32})")
PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = sb.private_prefix()
    os.environ["VELMARIND_WINEPREFIX"] = PREFIX


def tearDownModule():
    del os.environ["VELMARIND_WINEPREFIX"]
    sb.remove_private_prefix(PREFIX)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


class WindowRun(unittest.TestCase):
    """One start without --no-window, its environment given by the class."""

    ENV = {}

    @classmethod
    def setUpClass(cls):
        cls.data = sb.DataFolder()
        cls.prepare()
        saved = {k: os.environ.get(k) for k in cls.ENV}
        os.environ.update(cls.ENV)
        try:
            cls.prog = sb.Program(cls.data)
        finally:
            for k, v in saved.items():
                if v is None:
                    del os.environ[k]
                else:
                    os.environ[k] = v
        try:
            instance = sb.wait_for("instance.json", cls.instance, 90)
        except AssertionError:
            cls.tearDownClass()
            raise
        cls.addr, cls.token = instance["addr"], instance["token"]

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def instance(cls):
        try:
            with open(cls.data.path("instance.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    @classmethod
    def tearDownClass(cls):
        cls.prog.kill()
        cls.data.remove()

    ok = sb.json_api

    def opens_once(self, url):
        """The one-time address opens the page once and never again."""
        m = CODE_URL.fullmatch(url)
        self.assertTrue(m, url)
        self.assertEqual(m.group(1), self.addr)
        path = "/?c=" + m.group(2)
        status, headers, _ = sb.request(self.addr, "GET", path)
        self.assertEqual(status, 302)
        self.assertEqual(headers["set-cookie"],
                         "vq_t=%s; Path=/; HttpOnly; SameSite=Strict" % self.token)
        status, _, body = sb.request(self.addr, "GET", path)
        self.assertEqual(status, 401)
        self.assertIn(b"Please open Velmarind from its shortcut.", body)

    def quit(self):
        self.assertEqual(self.ok("POST", "/api/quit"), {"ok": True})
        self.assertEqual(self.prog.wait(60), 0)
        self.assertFalse(os.path.exists(self.data.path("instance.json")))


class NativeWindow(WindowRun):
    ENV = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": RUNTIME}

    @classmethod
    def prepare(cls):
        cls.ENV = dict(cls.ENV, VQ_WEBVIEW2_LOG=cls.data.windows + "\\webview2.log")
        # The index build would come first; the check-up is the care task
        # watched here.
        sb.write(cls.data.path("settings.json"), json.dumps({"autoIndex": False}).encode())

    def calls(self):
        return read(self.data.path("webview2.log")).splitlines()

    def test_1_opens_on_a_one_time_address(self):
        navigated = sb.wait_for("navigation", lambda: [line for line in self.calls()
                                                    if line.startswith("Navigate ")], 90)
        self.assertEqual(len(navigated), 1, navigated)
        self.opens_once(navigated[0][len("Navigate "):])
        self.assertNotIn(self.token, read(self.data.path("webview2.log")))
        self.assertNotIn(self.token, read(self.data.path("velmarind.log")))
        self.assertEqual(self.ok("GET", "/api/state")["windowHost"],
                         "WebView2 121.0.0.0 stand-in")

    def test_2_care_loop_starts_a_due_checkup_by_itself(self):
        # The loop's first pass comes 150 s after the start.
        started = sb.wait_for("a check-up started by the care loop", lambda: re.search(
            r"autopilot: started checkup \(([^)]+)\)", read(self.data.path("velmarind.log"))), 400)
        job = self.ok("GET", "/api/job?id=" + started.group(1))["job"]
        self.assertEqual(job["kind"], "checkup")
        self.assertTrue(job["title"].startswith("Automatic: "), job)
        self.assertIn(job["state"], ("running", "done"), job)

    def test_9_quit_closes_the_window_and_keeps_the_monitor_history(self):
        self.quit()
        calls = self.calls()
        for line in ("Close", "controller freed"):
            self.assertIn(line, calls)
        self.assertEqual([line for line in calls if line.startswith("OFF-THREAD")], [])
        with open(self.data.path("window-main.json"), encoding="utf-8") as f:
            kept = json.load(f)
        self.assertGreater(kept["W"], 0)
        self.assertGreater(kept["H"], 0)
        # The sampler ran with the window up: the bucket it was filling is
        # written at the end.
        days = glob.glob(os.path.join(self.data.path("monitor"), "*.jsonl"))
        self.assertEqual(len(days), 1, days)
        lines = [json.loads(line) for line in read(days[0]).splitlines()]
        self.assertGreaterEqual(len(lines), 1)
        self.assertGreater(lines[-1]["n"], 0)


class BrowserWindow(WindowRun):
    ENV = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": RUNTIME, "VELMARIND_WINDOW": "Browser"}

    @classmethod
    def prepare(cls):
        cls.ENV = dict(cls.ENV, VQ_WEBVIEW2_LOG=cls.data.windows + "\\webview2.log")
        edge = os.path.join(PREFIX, "drive_c", "Program Files (x86)", "Microsoft", "Edge",
                            "Application")
        os.makedirs(edge, exist_ok=True)
        shutil.copy(os.path.join(PREFIX, "drive_c", "vq-fakes", "fake.exe"),
                    os.path.join(edge, "msedge.exe"))
        with open(os.path.join(edge, "msedge.fake"), "w", encoding="utf-8") as f:
            f.write("record %s\\edge.txt\n" % cls.data.windows)

    def test_1_edge_app_window_without_the_token(self):
        record = sb.wait_for("Edge's arguments", lambda: read(self.data.path("edge.txt")), 90)
        self.assertNotIn(self.token, record)
        args = record.splitlines()[1:]
        self.assertEqual(len(args), 10, args)
        self.assertTrue(args[0].startswith("--app="), args)
        # Wine runs every program with administrator rights.
        self.assertEqual(args[1], "--user-data-dir=%s\\ui-profile-admin" % self.data.windows)
        self.assertRegex(args[2], r"^--window-size=\d+,\d+$")
        self.assertRegex(args[3], r"^--window-position=-?\d+,-?\d+$")
        self.assertEqual(args[4:], ["--no-first-run", "--no-default-browser-check",
                                    "--disable-sync", "--disable-extensions",
                                    "--disable-background-mode",
                                    "--disable-features=msEdgeStartupBoost,msImplicitSignin"])
        self.opens_once(args[0][len("--app="):])
        self.assertEqual(self.ok("GET", "/api/state")["windowHost"],
                         "Edge/Chrome app window (WebView2 runtime not found)")
        self.assertEqual(read(self.data.path("webview2.log")), "")  # no WebView2 tried

    def test_9_quit(self):
        self.quit()


if __name__ == "__main__":
    sb.main()
