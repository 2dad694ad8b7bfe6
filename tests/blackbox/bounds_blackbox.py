#!/usr/bin/env python3
"""Black-box tests of Velmarind.exe under Wine against oversized and repeated
work: machine-wide actions need an item that offers them, the settings'
folder lists are bounded, repeated scans share one job, at most 32 jobs run
at once, a waiting action takes its items when its turn comes, and an
elevated task that hangs can be cancelled and gives the slot back.

The program runs in a private copy of the test prefix with a fixture
profile: old downloads, a file in the scratch home's trash (Wine's Recycle
Bin) and a registered app whose uninstaller ends at once while its entry
stays, so its uninstall job holds the destructive-action slot until it is
cancelled.

Usage: bounds_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import subprocess
import time

import server_blackbox as sb

DAY = 86400
NOTHING_TO_DO = "nothing to do \u2014 items must come from the latest preview scan"
SLOT_WAIT = "Waiting for the previous operation to finish"
QUEUED = "Waiting for other jobs to finish"
UNINSTALL = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VqSlotHolder"


def reg_add(name, value):
    subprocess.run([sb.ARGS.wine_run, "reg", "add", UNINSTALL, "/v", name, "/t", "REG_SZ",
                    "/d", value, "/f"], check=True, stdout=subprocess.DEVNULL, timeout=120)


class Bounds(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        home = cls.make_prefix()
        downloads = os.path.join(home, "Downloads")
        old = time.time() - 61 * DAY
        cls.downloads = {}
        for name in ("bin-test.exe", "flood.exe", "rescanned.exe", "after-hang.exe"):
            path = sb.write(os.path.join(downloads, name), b"MZ" * 50)
            os.utime(path, (old, old))
            cls.downloads[name] = path

        # Wine's Recycle Bin is the trash of the scratch home wine-env.sh sets.
        trash = os.path.join(os.path.realpath(cls.prefix) + ".home", ".local", "share", "Trash")
        cls.binned = sb.write(os.path.join(trash, "files", "keep-me.txt"), b"binned")
        sb.write(os.path.join(trash, "info", "keep-me.txt.trashinfo"),
                 b"[Trash Info]\nPath=/tmp/keep-me.txt\nDeletionDate=2024-01-01T10:00:00\n")

        sb.write(os.path.join(cls.prefix, "drive_c", "Apps", "Slot Holder", "holder.exe"),
                 b"h" * 100)
        reg_add("DisplayName", "Slot Holder")
        reg_add("InstallLocation", r"C:\Apps\Slot Holder")
        reg_add("UninstallString", r"C:\windows\system32\cmd.exe /c exit 0")

        cls.serve(sb.DataFolder())

    api = sb.json_api

    # ---- helpers ----

    def action(self, action, ids, module="junk", mode="permanent"):
        return self.api("POST", "/api/action", {"module": module, "action": action,
                                                "ids": ids, "mode": mode})["jobId"]

    def view(self, job_id):
        return self.api("GET", "/api/job?id=" + job_id)["job"]

    def wait_phase(self, job_id, phase, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            job = self.view(job_id)
            if job["phase"] == phase:
                return
            self.assertEqual(job["state"], "running", job)
            time.sleep(0.2)
        self.fail("job %s never showed the phase %r" % (job_id, phase))

    def junk_item(self, name):
        report = self.scan("junk")
        return next(i for i in report["items"] if i["path"].endswith("\\" + name))

    def hold_slot(self):
        """An uninstall job that holds the slot until it is cancelled."""
        report = self.scan("apps")
        app = next(i for i in report["items"] if i["title"] == "Slot Holder")
        holder = self.action("uninstall", [app["id"]], module="apps")
        self.cancel_later(holder)
        self.wait_phase(holder, "Waiting for the uninstaller to finish\u2026")
        return holder

    def cancel(self, job_id):
        self.assertEqual(self.api("POST", "/api/job/cancel", {"id": job_id}), {"ok": True})

    def cancel_later(self, *job_ids):
        """Cancels the jobs when the test ends, so a failure leaves no job
        holding the slot for the tests after it."""
        for job_id in job_ids:
            self.addCleanup(self.api, "POST", "/api/job/cancel", {"id": job_id})

    # ---- a machine-wide action for an item that does not offer it ----

    def test_1_bin_and_disk_cleanup_need_an_item_that_offers_them(self):
        download = self.junk_item("bin-test.exe")
        self.assertNotIn("empty-recycle", download["actions"])
        for action in ("empty-recycle", "winold-cleanmgr"):
            with self.subTest(action=action):
                done = self.finish(self.action(action, [download["id"]], mode="recycle"))
                self.assertEqual(done["job"]["state"], "done", done)
                result = done["result"]
                self.assertEqual(result["items"], 0)
                self.assertEqual(result["failed"], [
                    download["path"] + " \u2014 action \"%s\" not allowed for this item" % action])
                self.assertNotIn("messages", result)  # Disk Cleanup was not started
        self.assertTrue(os.path.exists(self.binned), "the Recycle Bin was emptied")
        self.assertTrue(os.path.exists(self.downloads["bin-test.exe"]))

    # ---- the settings' folder lists ----

    def test_2_settings_lists_past_their_bounds_are_refused(self):
        before = self.api("GET", "/api/settings")
        cases = [
            ({"projectRoots": ["C:\\r%d" % i for i in range(257)]},
             "too many folders in projectRoots: 257 (at most 256)"),
            ({"dumpRoots": ["C:\\" + "a" * 32765]},
             "a folder in dumpRoots is longer than 32767 characters"),
        ]
        for body, error in cases:
            with self.subTest(error=error):
                status, _, reply = self.raw_api("POST", "/api/settings",
                                                body=json.dumps(body).encode())
                self.assertEqual((status, json.loads(reply)), (400, {"error": error}))
        self.assertEqual(self.api("GET", "/api/settings"), before)

    def test_2_stored_lists_past_their_bounds_are_cut_when_read(self):
        roots = ["C:\\r%d" % i for i in range(300)]
        stored = roots[:3] + ["C:\\" + "x" * 40000] + roots[3:]
        self.write_settings({"dumpRoots": stored, "dupRoots": stored})
        try:
            got = self.api("GET", "/api/settings")
            self.assertEqual(got["dumpRoots"], roots[:256])
            self.assertEqual(got["dupRoots"], roots[:256])
            self.assertEqual(self.api("GET", "/api/state")["settings"]["dumpRoots"], roots[:256])
        finally:
            os.remove(self.data.path("settings.json"))

    def test_2_a_cancelled_scan_with_many_roots_ends(self):
        # A list from before the bound, far longer than any user keeps.
        self.write_settings({"dumpRoots": ["C:\\vq-none\\r%d" % i for i in range(100000)]})
        try:
            job = self.api("POST", "/api/scan", {"module": "dumps"})["jobId"]
            time.sleep(1)
            self.cancel(job)
            done = self.finish(job, timeout=30)
            self.assertIn(done["job"]["state"], ("cancelled", "done"), done)
        finally:
            os.remove(self.data.path("settings.json"))

    def write_settings(self, record):
        with open(self.data.path("settings.json"), "w", encoding="utf-8") as f:
            json.dump(record, f)

    # ---- repeated and concurrent jobs ----

    def test_3_a_repeated_scan_gives_the_running_job(self):
        first = self.api("POST", "/api/scan", {"module": "junk"})["jobId"]
        second = self.api("POST", "/api/scan", {"module": "junk"})["jobId"]
        self.assertEqual(second, first)
        self.assertEqual(self.finish(first)["job"]["state"], "done")

    def test_4_at_most_32_jobs_run_and_the_rest_wait_their_turn(self):
        item = self.junk_item("flood.exe")
        holder = self.hold_slot()
        flood = [self.action("delete", [item["id"]]) for _ in range(40)]
        self.cancel_later(*flood)
        # Every job has settled: waiting for the slot, or for a turn.
        deadline = time.monotonic() + 60
        while True:
            phases = [self.view(j)["phase"] for j in flood]
            if all(p in (SLOT_WAIT, QUEUED) for p in phases) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        running = {v["id"]: v for v in self.api("GET", "/api/state")["running"]}
        self.assertTrue(all(j in running for j in flood + [holder]))
        queued = sum(1 for j in flood if running[j]["phase"] == QUEUED)
        self.assertLessEqual(41 - queued, 32, phases)
        self.assertGreaterEqual(queued, 9, phases)

        self.cancel(holder)
        self.assertEqual(self.finish(holder)["job"]["state"], "cancelled")
        ends = [self.finish(j) for j in flood]
        self.assertEqual([e["job"]["state"] for e in ends].count("done"), 1, ends)
        for e in ends:
            if e["job"]["state"] != "done":
                self.assertEqual(e["job"]["error"], NOTHING_TO_DO)
        self.assertFalse(os.path.exists(self.downloads["flood.exe"]))

    def test_5_a_waiting_action_takes_its_items_when_its_turn_comes(self):
        item = self.junk_item("rescanned.exe")
        holder = self.hold_slot()
        waiting = self.action("delete", [item["id"]])
        self.cancel_later(waiting)
        self.wait_phase(waiting, SLOT_WAIT)
        # The file goes and a new scan no longer lists it.
        os.remove(self.downloads["rescanned.exe"])
        report = self.scan("junk")
        self.assertNotIn(item["id"], [i["id"] for i in report["items"]])

        self.cancel(holder)
        done = self.finish(waiting)
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertEqual(done["job"]["error"], NOTHING_TO_DO)

    # ---- an elevated task that never answers ----

    def test_6_a_hung_elevated_task_is_cancelled_and_gives_the_slot_back(self):
        # Under Wine the shell cannot start the program's own executable from
        # the Linux path it runs from: the elevation step never returns.
        report = self.scan("junk")
        store = next(i for i in report["items"] if i["path"] == "::winsxs")
        after = next(i for i in report["items"] if i["path"].endswith("\\after-hang.exe"))
        hung = self.action("winsxs-cleanup", [store["id"]])
        self.cancel_later(hung)
        self.wait_phase(hung, "Cleaning up the Windows component store (this can take 10\u201330 "
                              "minutes) \u2014 approve the Windows prompt")
        time.sleep(3)
        self.assertEqual(self.view(hung)["state"], "running", "the task answered after all")
        nxt = self.action("delete", [after["id"]])
        self.cancel_later(nxt)
        self.wait_phase(nxt, SLOT_WAIT)

        self.cancel(hung)
        done = self.finish(hung, timeout=30)
        self.assertEqual(done["job"]["state"], "cancelled", done)
        done = self.finish(nxt, timeout=60)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["items"], 1)
        self.assertFalse(os.path.exists(self.downloads["after-hang.exe"]))

    # ---- the page's policy and the picker's title ----

    def test_7_page_policy_and_picker_title(self):
        status, headers, _ = sb.request(self.addr, "GET", "/",
                                        headers={"Cookie": "vq_t=" + self.token})
        self.assertEqual(status, 200)
        policy = headers["content-security-policy"]
        self.assertIn("base-uri 'none'", policy)
        self.assertIn("form-action 'self'", policy)
        status, _, reply = self.raw_api(
            "POST", "/api/pick", body=json.dumps({"kind": "folder", "title": "t" * 261}).encode())
        self.assertEqual((status, json.loads(reply)),
                         (400, {"error": "the picker title is longer than 260 characters"}))


if __name__ == "__main__":
    sb.main()
