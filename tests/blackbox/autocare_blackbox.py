#!/usr/bin/env python3
"""Black-box test of background care: Velmarind.exe under Wine, with disk
health records given by the test switch VELMARIND_FAKE_DISKS, warns about a
failing disk on the first request of a fresh data folder and hides it once
dismissed; the space guardian switched off answers no alerts and its
watched folders; the care switches round-trip and show in the status; an
unknown task is refused.

Usage: autocare_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os

import server_blackbox as sb

DISKS = [
    {"name": "Disk A", "media": "SSD", "bus": "NVMe", "health": "Unhealthy", "size": 512110190592},
    {"name": "Disk B", "media": "HDD", "bus": "SATA", "health": "Healthy", "size": 1000204886016,
     "wear": 12, "readErrors": 0},
]

WATCHED = ["Downloads", "Desktop", "Documents", "Videos", "Pictures", "Temp", "WhatsApp", "Telegram"]


class AutoCare(sb.Served):
    @classmethod
    def setUpClass(cls):
        os.environ["VELMARIND_FAKE_DISKS"] = json.dumps(DISKS)
        try:
            cls.serve(sb.DataFolder())
        finally:
            del os.environ["VELMARIND_FAKE_DISKS"]

    ok = sb.json_api

    def refused(self, path, body):
        status, _, reply = sb.raw_api(self, "POST", path, body=json.dumps(body).encode())
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def test_1_drive_warning_then_dismissed(self):
        reply = self.ok("GET", "/api/drivewarn")
        self.assertEqual(reply["warnings"], [{
            "key": "disk a",
            "name": "Disk A",
            "level": "bad",
            "text": "Disk A may be failing. Copy your important files to another drive now.",
            "why": "Windows reports its health as “Unhealthy”.",
        }])
        self.assertNotEqual(reply["checked"], "0001-01-01T00:00:00Z")
        with open(self.data.path("drivehealth.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual(stored["checked"], reply["checked"])
        self.assertEqual(self.ok("POST", "/api/drivewarn/dismiss", {"key": "disk a"}), {"ok": True})
        again = self.ok("GET", "/api/drivewarn")
        self.assertEqual(again["warnings"], [])
        self.assertEqual(again["checked"], reply["checked"])
        with open(self.data.path("drivehealth.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual([w["key"] for w in stored["warnings"]], ["disk a"])
        self.assertIn("disk a", stored["dismissed"])

    def test_2_guardian_off(self):
        self.assertEqual(self.ok("GET", "/api/guardian")["mb"], 2048)
        self.assertEqual(self.ok("POST", "/api/guardian/settings", {"mb": -5}), {"mb": 0})
        self.assertEqual(self.ok("GET", "/api/guardian"), {"mb": 0, "alerts": [], "watched": WATCHED})
        self.assertEqual(self.ok("POST", "/api/guardian/dismiss", {"key": "drive:C:\\", "grew": 5}),
                         {"ok": True})

    def test_3_care_switches_round_trip(self):
        status = self.ok("GET", "/api/auto/status")
        self.assertEqual(set(status["tasks"]), {"index", "checkup", "screenshots"})
        self.assertTrue(status["autoChecks"])
        self.assertTrue(status["autoIndex"])
        self.assertIsInstance(status["idleSeconds"], int)
        self.assertIn(status["battery"], (True, False))
        self.assertEqual(self.ok("POST", "/api/auto/settings", {"autoChecks": False}),
                         {"autoChecks": False, "autoIndex": True})
        self.assertEqual(self.ok("POST", "/api/auto/settings", {"autoIndex": False}),
                         {"autoChecks": False, "autoIndex": False})
        status = self.ok("GET", "/api/auto/status")
        self.assertFalse(status["autoChecks"])
        self.assertFalse(status["autoIndex"])
        for task in ("index", "checkup", "screenshots"):
            self.assertFalse(status["tasks"][task]["on"], task)
            self.assertNotIn("skipped", status["tasks"][task])
        settings = self.ok("GET", "/api/state")["settings"]
        self.assertFalse(settings["autoChecks"])
        self.assertFalse(settings["autoIndex"])
        self.assertEqual(self.ok("POST", "/api/auto/settings", {"autoChecks": True, "autoIndex": True}),
                         {"autoChecks": True, "autoIndex": True})

    def test_4_unknown_task(self):
        self.assertEqual(self.refused("/api/auto/run", {"task": "defrag"}), "unknown task")


if __name__ == "__main__":
    sb.main()
