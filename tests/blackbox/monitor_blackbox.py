#!/usr/bin/env python3
"""Black-box test of the monitor: Velmarind.exe under Wine beside a running
helper app (tests/fakes/monhelper.cpp: a version record, a window and a
loopback listener). The helper's port is listed, a stop with a start time
that is not the helper's is refused and leaves it running, the right one
ends it; Windows' own processes cannot be quit; an unknown history range is
refused and device health answers even where Windows PowerShell gives nothing.

Usage: monitor_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import re
import shutil
import subprocess
import threading
import time
from datetime import datetime

import server_blackbox as sb

HELPER_KEY = "a:velmarind test helper"


class Helper:
    """A copy of the helper app in a folder of its own, started under Wine."""

    def __init__(self, folder):
        kit = os.path.join(sb.prefix_dir(), "drive_c", "vq-fakes", "monhelper.exe")
        shutil.copy(kit, folder.path("devserver.exe"))
        self.proc = subprocess.Popen([sb.ARGS.wine_run, folder.windows + "\\devserver.exe"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.port = self.pid = None
        ready = threading.Event()

        def read():
            for raw in self.proc.stdout:
                m = re.match(r"listening (\d+) pid (\d+)", raw.decode("utf-8", "replace"))
                if m:
                    self.port, self.pid = int(m.group(1)), int(m.group(2))
                    ready.set()
        threading.Thread(target=read, daemon=True).start()
        ready.wait(90)

    def alive(self):
        return self.proc.poll() is None

    def end(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Monitor(sb.Served):
    @classmethod
    def setUpClass(cls):
        cls.folder = sb.DataFolder()
        cls.helper = Helper(cls.folder)
        if cls.helper.pid is None:
            cls.helper.end()
            cls.folder.remove()
            raise RuntimeError("the helper app did not start")
        cls.serve(sb.DataFolder())

    @classmethod
    def tearDownClass(cls):
        cls.helper.end()
        super().tearDownClass()
        cls.folder.remove()

    ok = sb.json_api

    def refused(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        status, _, reply = sb.raw_api(self, method, path, body=data)
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def helper_member(self):
        app = self.ok("GET", "/api/apps?key=" + HELPER_KEY.replace(" ", "%20"))
        self.assertEqual(app["name"], "Velmarind Test Helper")
        mine = [m for m in app["members"] if m["pid"] == self.helper.pid]
        self.assertEqual(len(mine), 1, app)
        return mine[0]

    def test_1_live_reply(self):
        live = self.ok("GET", "/api/monitor")
        self.assertEqual(list(live), ["m", "drives", "topMem", "topCPU", "alerts", "appCount"])
        self.assertGreater(live["m"]["memTotal"], 0)
        self.assertGreaterEqual(live["appCount"], 2)
        self.assertLessEqual(len(live["topCPU"]), 8)
        mems = [a["mem"] for a in live["topMem"]]
        self.assertEqual(mems, sorted(mems, reverse=True))

    def test_2_the_helpers_port_is_listed(self):
        ports = [p for p in self.ok("GET", "/api/ports")["ports"] if p["port"] == self.helper.port]
        self.assertEqual(len(ports), 1, ports)
        port = ports[0]
        self.assertEqual((port["addrs"], port["local"]), ("127.0.0.1", True))
        # Wine names no owner of a socket (Windows does): then nothing can be stopped from it.
        if port["pid"] == 0:
            self.assertEqual(port["canStop"], False)
        else:
            self.assertEqual((port["pid"], port["canStop"]), (self.helper.pid, True))

    def test_3_windows_cannot_be_quit(self):
        self.assertEqual(self.refused("POST", "/api/apps/quit", {"key": "system"}),
                         "Windows (system) is part of Windows and can't be quit from Velmarind")
        self.assertEqual(self.refused("POST", "/api/apps/quit", {"key": " "}), "choose an app")
        self.assertEqual(self.refused("POST", "/api/procs/stop", {"pid": 4}), "choose a process")

    def test_4_stop_checks_the_start_time(self):
        member = self.helper_member()
        started = int(datetime.fromisoformat(member["started"].replace("Z", "+00:00")).timestamp())
        self.assertEqual(self.refused("POST", "/api/procs/stop",
                                      {"pid": self.helper.pid, "started": started + 60}),
                         "that process restarted since the list was made \u2014 refresh and try again")
        time.sleep(0.5)
        self.assertTrue(self.helper.alive())
        self.helper_member()
        self.assertEqual(self.ok("POST", "/api/procs/stop", {"pid": self.helper.pid, "started": started}),
                         {"ok": True})
        self.helper.proc.wait(30)
        time.sleep(1.1)  # the stop's own sample still lists it for a second
        self.assertEqual(self.refused("POST", "/api/procs/stop", {"pid": self.helper.pid}),
                         "that process is no longer running")

    def test_5_history_ranges(self):
        self.assertEqual(self.refused("GET", "/api/monitor/history?range=2h"), "unknown range")
        hour = self.ok("GET", "/api/monitor/history")
        self.assertEqual((hour["range"], hour["step"], hour["to"] - hour["from"]), ("1h", 30, 3600))
        self.assertIsNotNone(hour["points"])

    def test_6_health_answers_without_the_probe(self):
        # Wine's PowerShell is a stub whose output is no probe record: the
        # reply still comes, with the battery fields and nothing else.
        health = self.ok("GET", "/api/health?refresh=1")
        self.assertIsNone(health["disks"])
        self.assertIsNone(health["thermal"])
        self.assertIn("batteryPercent", health)
        self.assertRegex(health["checked"], r"^\d{4}-\d\d-\d\dT")


if __name__ == "__main__":
    sb.main()
