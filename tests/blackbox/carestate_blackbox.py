#!/usr/bin/env python3
"""Black-box test of what background care keeps in its state files, with
Velmarind.exe under Wine on a data folder whose files a test put there:

- a drive-health probe whose output cannot be read (Wine's PowerShell prints
  nothing) leaves the stored warnings in place;
- the space guardian ignores a project folder that is only called
  Downloads, and a threshold of 2^44+1 MB, which wraps round to 1 MiB when
  multiplied unchecked, finds no loss of 100 GiB;
- a folder-growth sample dated a year ahead gives way to the check-up's new
  one instead of holding every new sample back;
- the monitor's open history bucket is written when the program quits.

Usage: carestate_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import glob
import json
import os
import time

import server_blackbox as sb

GiB = 1 << 30
HUGE_MB = (1 << 44) + 1

WARNING = {
    "key": "disk a",
    "name": "Disk A",
    "level": "bad",
    "text": "Disk A may be failing. Copy your important files to another drive now.",
    "why": "Windows reports its health as “Unhealthy”.",
}


def write_json(data, name, value):
    with open(data.path(name), "w", encoding="utf-8") as f:
        json.dump(value, f)


def read_json(data, name):
    with open(data.path(name), encoding="utf-8") as f:
        return json.load(f)


class CareState(sb.Served):
    @classmethod
    def setUpClass(cls):
        data = sb.DataFolder()
        now = int(time.time())
        cls.lookalike = data.windows + "\\Downloads"
        cls.project = data.windows + "\\proj"
        os.makedirs(data.path("Downloads"))
        os.makedirs(data.path("proj"))
        write_json(data, "settings.json", {"projectRoots": [cls.project]})
        # Warnings kept from an earlier check, and no check yet: the first
        # request makes one.
        write_json(data, "drivehealth.json", {"checked": "0001-01-01T00:00:00Z",
                                              "warnings": [WARNING], "dismissed": {},
                                              "notified": {}})
        # The project folder called Downloads grew 5 GiB within hours; the
        # other one has a sample taken while the clock ran a year ahead.
        cls.future = now + 365 * 24 * 3600
        write_json(data, "growth.json", {
            cls.lookalike: [{"t": now - 5 * 3600, "size": 1}, {"t": now - 3600, "size": 5 * GiB}],
            cls.project: [{"t": now - 48 * 3600, "size": 1}, {"t": cls.future, "size": 2}],
        })
        # C: had 100 GiB more free 30 hours ago: far more than other tests
        # running meanwhile write or remove.
        st = os.statvfs(os.path.join(sb.prefix_dir(), "drive_c"))
        free, total = st.f_bavail * st.f_frsize, st.f_blocks * st.f_frsize
        write_json(data, "freespace.json",
                   {"C:\\": [{"t": now - 30 * 3600, "free": free + 100 * GiB, "total": total}]})
        cls.serve(data)

    ok = sb.json_api

    def test_1_an_unreadable_probe_keeps_the_warnings(self):
        reply = self.ok("GET", "/api/drivewarn")
        deadline = time.monotonic() + 120
        while reply["checked"] == "0001-01-01T00:00:00Z" and time.monotonic() < deadline:
            time.sleep(0.5)
            reply = self.ok("GET", "/api/drivewarn")
        self.assertNotEqual(reply["checked"], "0001-01-01T00:00:00Z")
        self.assertEqual(reply["warnings"], [WARNING])
        self.assertEqual(read_json(self.data, "drivehealth.json")["warnings"], [WARNING])

    def test_2_guardian_ignores_a_folder_only_called_downloads(self):
        reply = self.ok("GET", "/api/guardian")
        self.assertEqual(reply["mb"], 2048)
        # The loss of C: is found (the seeded records are read); the project
        # folder is not.
        self.assertEqual([a["key"] for a in reply["alerts"]], ["drive:C:\\"])

    def test_3_a_huge_threshold_finds_nothing(self):
        self.assertEqual(self.ok("POST", "/api/guardian/settings", {"mb": HUGE_MB}),
                         {"mb": HUGE_MB})
        alerts = self.ok("GET", "/api/guardian")["alerts"]
        self.assertEqual([a for a in alerts if a["kind"] == "drive"], [])
        self.assertEqual(alerts, [])

    def test_4_a_sample_from_the_future_gives_way(self):
        done = sb.run_job(self, "/api/checkup", {}, timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        # The check-up starts the growth recording as it ends.
        deadline = time.monotonic() + 240
        samples = []
        while time.monotonic() < deadline:
            samples = read_json(self.data, "growth.json").get(self.project, [])
            if samples and samples[-1]["t"] != self.future:
                break
            time.sleep(1)
        times = [s["t"] for s in samples]
        self.assertEqual(len(times), 2, samples)
        self.assertNotIn(self.future, times)
        self.assertLessEqual(abs(times[-1] - time.time()), 600)
        self.assertEqual(times, sorted(times))

    def test_9_quit_writes_the_open_history_bucket(self):
        self.ok("GET", "/api/monitor")
        self.assertEqual(self.ok("POST", "/api/quit"), {"ok": True})
        self.assertEqual(self.prog.wait(60), 0)
        days = glob.glob(os.path.join(self.data.linux, "monitor", "*.jsonl"))
        self.assertEqual(len(days), 1, days)
        with open(days[0], encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        self.assertEqual(len(records), 1, records)
        self.assertGreaterEqual(records[0]["n"], 1)


if __name__ == "__main__":
    sb.main()
