#!/usr/bin/env python3
"""Black-box tests under Wine: a deletion acts only on what the scan saw.

A module item or a space-map file that was replaced by a folder of the
user's files (or rewritten) after the scan is refused with one failure line
and left where it is, whatever the undo period and the mode; a space-map
deletion takes the map's own spelling of each entry, each entry once, and at
most 10,000 entries per request.

Usage: scan_identity_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402

DAY = 86400
MIB = 1024 * 1024
CHANGED = " \u2014 changed since the scan. Scan again"
# Each round deletes one changed entry: held (the default undo period),
# removed for good (undo period 0), and sent to the Recycle Bin.
ROUNDS = [("held", 7, "permanent"), ("removed", 0, "permanent"), ("recycled", 7, "recycle")]


def become_folder(path):
    """Replaces the file at path with a folder of the user's files; returns
    the files' Linux paths."""
    os.remove(path)
    return [sb.write(os.path.join(path, name), b"mine " * 2000)
            for name in ("thesis.docx", os.path.join("photos", "trip.jpg"))]


def save_settings(case, **values):
    """Replaces the settings with values (the route takes the whole record)."""
    return case.json_api("POST", "/api/settings", values)


class ChangedModuleItems(sb.PrivatePrefix):
    """Old downloads and a runaway log of a database server folder, changed
    between the scan and the action."""

    @classmethod
    def setUpClass(cls):
        home = cls.make_prefix()
        downloads = os.path.join(home, "Downloads")
        old = time.time() - 61 * DAY
        cls.downloads = {}
        for name, _, _ in ROUNDS:
            for kind in ("changed", "fine"):
                p = sb.write(os.path.join(downloads, "%s-%s.zip" % (name, kind)), b"PK")
                os.utime(p, (old, old))
                cls.downloads[(name, kind)] = p
        cls.serve(sb.DataFolder())
        stack = cls.data.path(os.path.join("srv", "xampp"))
        cls.stackw = cls.data.windows + "\\srv\\xampp"
        logs = os.path.join(stack, "apache", "logs")
        cls.swapped_log = sb.write(os.path.join(logs, "error.log"), b"e" * (2 * MIB))
        cls.grown_log = sb.write(os.path.join(logs, "access.log"), b"a" * (2 * MIB))

    def settings(self, undo_days):
        save_settings(self, serverRoots=[self.stackw], projectRoots=[], logThresholdMB=1,
                      undoDays=undo_days)

    @staticmethod
    def windows_name(item):
        return item["path"].rsplit("\\", 1)[1]

    def test_old_download_replaced_by_a_folder(self):
        self.settings(7)
        report = self.scan("junk")
        found = {self.windows_name(i): i for i in report["items"]
                 if i["category"] == "Old downloads"}
        kept = {}
        for name, _, _ in ROUNDS:
            kept[name] = become_folder(self.downloads[(name, "changed")])
        for name, undo_days, mode in ROUNDS:
            with self.subTest(name):
                self.settings(undo_days)
                changed = found["%s-changed.zip" % name]
                fine = found["%s-fine.zip" % name]
                done = self.run_job("/api/action", {"module": "junk", "action": "delete",
                                                    "ids": [changed["id"], fine["id"]],
                                                    "mode": mode})
                self.assertEqual(done["job"]["state"], "done", done)
                res = done["result"]
                self.assertEqual(res["failed"], [changed["path"] + CHANGED])
                self.assertEqual((res["items"], res["paths"]), (1, [fine["path"]]))
                self.assertEqual(res.get("held", 0), 2 if name == "held" else 0)
                for p in kept[name]:
                    self.assertTrue(os.path.isfile(p), p)
                self.assertFalse(os.path.exists(self.downloads[(name, "fine")]))

    def test_runaway_log_replaced_by_a_folder_is_not_emptied(self):
        self.settings(7)
        report = self.scan("devservers")
        logs = {self.windows_name(i): i for i in report["items"] if "truncate" in i["actions"]}
        kept = become_folder(self.swapped_log)
        with open(self.grown_log, "ab") as f:
            f.write(b"more")  # a log that grows is what emptying is for
        done = self.run_job("/api/action", {"module": "devservers", "action": "truncate",
                                            "ids": [logs["error.log"]["id"],
                                                    logs["access.log"]["id"]]})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["failed"], [logs["error.log"]["path"] + CHANGED])
        self.assertEqual(done["result"]["items"], 1)
        self.assertEqual(os.path.getsize(self.grown_log), 0)
        for p in kept:
            self.assertTrue(os.path.isfile(p), p)


def linux_pid(data):
    """The Linux process of the program serving from data, or None."""
    want = ("VELMARIND_HOME=" + data.windows).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            if not argv0.endswith(b"Velmarind.exe"):
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def memory_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class ChangedMapEntries(sb.Served):
    """Entries of the space map changed or spelled another way between the
    map and the deletion, and requests of many paths."""

    # Far above what the program uses (about 100 MiB under Wine); a copy that
    # passes it is stopped before it can take the machine's memory.
    LIMIT_KIB = 1024 * 1024

    @classmethod
    def setUpClass(cls):
        cls.serve(sb.DataFolder())
        cls.fx = cls.data.path("fx")
        cls.fxw = cls.data.windows + "\\fx"
        for name, _, _ in ROUNDS:
            sb.write(os.path.join(cls.fx, name + ".bin"), b"n" * 9000)
        sb.write(os.path.join(cls.fx, "rewritten.bin"), b"r" * 9000)
        cls.victim = sb.write(os.path.join(cls.fx, "keep", "victim"), b"in the map")
        cls.copies = sb.write(os.path.join(cls.fx, "copies.bin"), b"c" * 5000)
        cls.pid = linux_pid(cls.data)
        cls.watching = True
        cls.stopped = False
        threading.Thread(target=cls.watch, daemon=True).start()

    @classmethod
    def watch(cls):
        while cls.watching and cls.pid:
            try:
                if memory_kib(cls.pid, "VmRSS") > cls.LIMIT_KIB:
                    cls.stopped = True
                    cls.prog.kill()
                    return
            except OSError:
                return
            time.sleep(0.01)

    @classmethod
    def tearDownClass(cls):
        cls.watching = False
        super().tearDownClass()

    def setUp(self):
        self.assertIsNotNone(self.pid, "the program's process was not found")
        self.assertFalse(self.stopped, "the program was stopped above %d KiB" % self.LIMIT_KIB)
        done = self.run_job("/api/space/scan", {"path": self.fxw}, timeout=180)
        self.assertEqual(done["job"]["state"], "done", done)

    def delete(self, paths, mode="permanent"):
        return sb.raw_api(self, "POST", "/api/space/delete",
                          json.dumps({"paths": paths, "mode": mode}).encode())

    def refused(self, paths):
        status, _, body = self.delete(paths)
        self.assertEqual(status, 400, body)
        return json.loads(body)["error"]

    def test_file_replaced_by_a_folder(self):
        for name, undo_days, mode in ROUNDS:
            with self.subTest(name):
                save_settings(self, undoDays=undo_days)
                kept = become_folder(os.path.join(self.fx, name + ".bin"))
                target = self.fxw + "\\" + name + ".bin"
                done = self.run_job("/api/space/delete", {"paths": [target], "mode": mode})
                self.assertEqual(done["job"]["state"], "done", done)
                self.assertEqual(done["result"]["failed"], [target + CHANGED])
                self.assertEqual(done["result"]["items"], 0)
                self.assertNotIn("undo", done["result"])
                for p in kept:
                    self.assertTrue(os.path.isfile(p), p)

    def test_file_rewritten_after_the_map(self):
        save_settings(self, undoDays=0)
        path = os.path.join(self.fx, "rewritten.bin")
        was = os.stat(path).st_mtime
        with open(path, "wb") as f:
            f.write(b"R" * 9000)
        os.utime(path, (was + 5, was + 5))
        target = self.fxw + "\\rewritten.bin"
        done = self.run_job("/api/space/delete", {"paths": [target]})
        self.assertEqual(done["result"]["failed"], [target + CHANGED])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"R" * 9000)

    def test_trailing_space_spelling_is_refused(self):
        # A folder "keep " made after the map, beside the mapped "keep".
        other = sb.write(os.path.join(self.fx, "keep ", "victim"), b"not in the map")
        asked = self.fxw + "\\keep \\victim"
        self.assertEqual(self.refused([asked]), asked + " is not part of the current map")
        self.assertTrue(os.path.isfile(other))
        self.assertTrue(os.path.isfile(self.victim))
        node = sb.json_api(self, "GET", "/api/space/node?path=" +
                           (self.fxw + "\\keep").replace("\\", "%5C"))
        self.assertEqual([c["name"] for c in node["children"]], ["victim"])
        shutil.rmtree(os.path.dirname(other))

    def test_more_than_ten_thousand_paths_are_refused(self):
        paths = [self.fxw + "\\n%05d" % i for i in range(10001)]
        self.assertEqual(self.refused(paths),
                         "too many items selected \u2014 delete at most 10,000 at a time")

    def test_z_many_copies_of_one_path(self):
        save_settings(self, undoDays=0)
        target = self.fxw + "\\copies.bin"
        one = len(json.dumps(target)) + 2
        copies = [target] * ((4 * MIB - 64) // one)  # as many as a body may hold
        self.assertGreater(len(copies), 50000)
        status, _, body = self.delete(copies)
        self.assertEqual(status, 200, body)
        done = sb.finish(self, json.loads(body)["jobId"])
        self.assertEqual(done["job"]["title"], "Space: delete 1 item(s)")
        self.assertEqual(done["result"]["items"], 1, done)
        self.assertFalse(os.path.exists(self.copies))
        self.assertFalse(self.stopped)
        self.assertLess(memory_kib(self.pid, "VmHWM"), self.LIMIT_KIB)


if __name__ == "__main__":
    sb.main()
