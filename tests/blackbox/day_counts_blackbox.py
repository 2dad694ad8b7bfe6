#!/usr/bin/env python3
"""Black-box test of the day counts in the settings: Velmarind.exe under Wine
reads "autoCleanDays" and "untouchedDays" far past what a time span holds
(106,752 days no longer fits in 64-bit nanoseconds) as ten years, shows them
so, and its space map does not list a file written today as untouched.

Usage: day_counts_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os

import server_blackbox as sb

TEN_YEARS = 3650


class DayCounts(sb.Served):
    @classmethod
    def setUpClass(cls):
        data = sb.DataFolder()
        with open(data.path("settings.json"), "w", encoding="utf-8") as f:
            json.dump({"configured": True, "autoClean": True, "autoCleanDays": 106752,
                       "untouchedDays": 200000, "untouchedMinMB": 1}, f)
        sb.write(data.path(os.path.join("map", "fresh.bin")), b"f" * (2 << 20))
        cls.map = data.windows + "\\map"
        cls.serve(data)

    ok = sb.json_api

    def test_1_counts_read_as_ten_years(self):
        settings = self.ok("GET", "/api/state")["settings"]
        self.assertEqual((settings["autoCleanDays"], settings["untouchedDays"]),
                         (TEN_YEARS, TEN_YEARS))
        self.assertIn("Settings: tray=true autoClean=true/%dd " % TEN_YEARS,
                      self.ok("GET", "/api/support")["text"])

    def test_2_a_new_file_is_not_untouched(self):
        done = self.run_job("/api/space/scan", {"path": self.map}, timeout=180)
        self.assertEqual(done["job"]["state"], "done", done)
        rows = {}
        for kind in ("largest", "untouched"):
            status, _, body = sb.raw_api(self, "GET", "/api/export?kind=" + kind)
            self.assertEqual(status, 200, body)
            rows[kind] = body.decode("utf-8-sig").splitlines()[1:]
        self.assertEqual([r.split(",")[0] for r in rows["largest"]], [self.map + "\\fresh.bin"])
        self.assertEqual(rows["untouched"], [])


if __name__ == "__main__":
    sb.main()
