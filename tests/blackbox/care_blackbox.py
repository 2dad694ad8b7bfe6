#!/usr/bin/env python3
"""Black-box test of the forecast, the check-up and the free-up-space
planner: Velmarind.exe under Wine answers the forecast for its fixed drives,
gives one check-up job for two quick starts, keeps the result for
"/api/checkup/last" (empty on a fresh data folder), and refuses a plan for a
drive it does not have.

Usage: care_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import threading

import server_blackbox as sb


class Care(sb.Served):
    @classmethod
    def setUpClass(cls):
        cls.serve(sb.DataFolder())

    ok = sb.json_api

    def refused(self, path, body):
        status, _, reply = sb.raw_api(self, "POST", path, body=json.dumps(body).encode())
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def test_1_forecast_lists_the_system_drive_first(self):
        reply = self.ok("GET", "/api/forecast")
        drives = reply["drives"]
        self.assertTrue(drives, reply)
        self.assertEqual(drives[0]["root"], "C:\\")
        self.assertTrue(drives[0]["system"])
        # One sample recorded at start and the one for now: too few for a trend.
        self.assertEqual(drives[0]["confidence"], "none")
        self.assertIsNone(drives[0]["daysLeft"])
        self.assertNotIn("fullDate", drives[0])
        self.assertIn("growers", reply)

    def test_2_checkup_once_then_its_result(self):
        self.assertEqual(self.ok("GET", "/api/checkup/last"), {"empty": True})
        ids = []

        def start():
            ids.append(self.ok("POST", "/api/checkup", {})["jobId"])

        threads = [threading.Thread(target=start) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(ids), 2)
        self.assertEqual(ids[0], ids[1])
        done = sb.finish(self, ids[0], timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "checkup")
        result = done["result"]
        self.assertIn(result["grade"], ("Great", "Good", "Needs attention"))
        self.assertIn("duplicates", [i["id"] for i in result["items"]])
        self.assertEqual(self.ok("GET", "/api/checkup/last"), result)
        # The junk scan of the check-up is the module's latest report.
        self.assertEqual(self.ok("GET", "/api/report?module=junk")["module"], "junk")
        with open(self.data.path("checkup.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual(stored["score"], result["score"])

    def test_3_goal_refusals(self):
        amount = "enter an amount between 0.1 and 2048 GB"
        self.assertEqual(self.refused("/api/goal", {"root": "Q:\\", "bytes": 1 << 30}),
                         "that drive was not found")
        self.assertEqual(self.refused("/api/goal", {"root": "C:\\", "bytes": 104857599}), amount)
        self.assertEqual(self.refused("/api/goal", {"root": "C:\\", "bytes": 2199023255553}), amount)

    def test_4_goal_already_reached_scans_nothing(self):
        done = sb.run_job(self, "/api/goal", {"root": "", "bytes": 104857600})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "goal")
        self.assertEqual(done["job"]["title"], "Planning space on C:")
        result = done["result"]
        self.assertEqual(result["root"], "C:\\")
        self.assertEqual(result["need"], 0)
        self.assertEqual(result["planned"], 0)
        self.assertTrue(result["reached"])
        self.assertEqual(result["steps"], [])
        self.assertEqual(result["suggestions"], [])
        self.assertNotIn("skipped", result)
        # No scan ran: the app caches have no report.
        self.assertTrue(self.ok("GET", "/api/report?module=appcache").get("empty"))


if __name__ == "__main__":
    sb.main()
