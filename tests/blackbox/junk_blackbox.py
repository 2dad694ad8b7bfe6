#!/usr/bin/env python3
"""Black-box test of the quick clean-up: Velmarind.exe scans "junk" on a
fixture profile (a browser cache, temporary files, a dated download, a phone
backup), deletes the selected safe items, and a second scan no longer lists
them.

The program runs in a private copy of the test prefix whose user folders are
real folders: Wine sets TEMP, APPDATA and the rest from the prefix, so the
fixture must live in the prefix, and the action empties the prefix's
temporary folders, which other tests running at the same time use.

Usage: junk_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import server_blackbox as sb

USER_FOLDERS = ["Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"]
DAY = 86400
PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Device Name</key>
<string>Jo's iPhone</string>
<key>Last Backup Date</key>
<date>2024-03-01T10:00:00Z</date>
<key>Product Type</key>
<string>iPhone14,2</string>
</dict></plist>
"""


def other_tests_files(folder, names):
    """Fixture and data folders of tests that run in the source prefix now."""
    return [n for n in names if n.startswith(("vqtest-", "vq-blackbox-"))]


def private_prefix():
    """A copy of the project's prefix with real user folders, made before
    any Wine process runs in it."""
    source = sb.prefix_dir()
    if not os.path.exists(os.path.join(source, ".velmarind-ready")):
        subprocess.run([os.path.join(os.path.dirname(sb.ARGS.wine_run), "wine-prefix.sh")],
                       check=True)
    copy = os.path.join(tempfile.mkdtemp(prefix="vq-junk-"), "prefix")
    try:
        shutil.copytree(source, copy, symlinks=True, ignore=other_tests_files)
    except shutil.Error as e:
        # Other tests running in the source prefix remove their files meanwhile.
        vanished = [err for err in e.args[0] if "No such file" in str(err[2])]
        if len(vanished) != len(e.args[0]):
            raise
    users = os.path.join(copy, "drive_c", "users")
    for user in os.listdir(users):
        for name in USER_FOLDERS:
            p = os.path.join(users, user, name)
            if os.path.islink(p):
                os.unlink(p)
                os.makedirs(p)
    return copy


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


class JunkScan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = private_prefix()
        os.environ["VELMARIND_WINEPREFIX"] = cls.prefix
        users = os.path.join(cls.prefix, "drive_c", "users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        home = os.path.join(users, user)
        local = os.path.join(home, "AppData", "Local")
        roaming = os.path.join(home, "AppData", "Roaming")

        chrome = os.path.join(local, "Google", "Chrome", "User Data")
        cls.cache = os.path.join(chrome, "Default", "Cache")
        write(os.path.join(cls.cache, "Cache_Data", "f_000001"), b"c" * 5000)
        cls.kept = [
            write(os.path.join(chrome, "Default", "Network", "Cookies"), b"secret"),
            write(os.path.join(chrome, "Default", "History"), b"secret"),
            write(os.path.join(chrome, "Local State"), b'{"profile":{"info_cache":{}}}'),
        ]
        cls.temp_files = [
            write(os.path.join(home, "Temp", "vq-fixture", "a.tmp"), b"t" * 3000),
            write(os.path.join(home, "Temp", "b.tmp"), b"t" * 100),
        ]
        downloads = os.path.join(home, "Downloads")
        cls.download = write(os.path.join(downloads, "setup.exe"), b"MZ" * 100)
        old = time.time() - 61 * DAY
        os.utime(cls.download, (old, old))
        cls.fresh = write(os.path.join(downloads, "fresh.exe"), b"MZ")
        backup = os.path.join(roaming, "Apple Computer", "MobileSync", "Backup", "00008030-ABC")
        write(os.path.join(backup, "Info.plist"), PLIST.encode())
        write(os.path.join(backup, "Manifest.db"), b"m" * 2000)
        cls.kept += [cls.download, cls.fresh, os.path.join(backup, "Manifest.db")]

        cls.data = sb.DataFolder()
        cls.prog = sb.Program(cls.data, "--no-window", "--port", "0")
        url = cls.prog.first_line()
        m = re.fullmatch(r"http://(127\.0\.0\.1:\d+)/\?t=([0-9a-f]{48})", url or "")
        if not m:
            cls.tearDownClass()
            raise RuntimeError("unexpected first line %r" % url)
        cls.addr, cls.token = m.group(1), m.group(2)

    @classmethod
    def tearDownClass(cls):
        cls.prog.kill()
        env = dict(os.environ, WINEPREFIX=cls.prefix)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60, check=False)
        shutil.rmtree(os.path.dirname(cls.prefix), ignore_errors=True)

    def api(self, method, path, body=None):
        h = {"X-Velmarind-Token": self.token}
        data = None
        if method == "POST":
            h["Content-Type"] = "application/json"
            data = json.dumps(body).encode()
        status, _, reply = sb.request(self.addr, method, path, headers=h, body=data)
        self.assertEqual(status, 200, reply)
        return json.loads(reply)

    def run_job(self, path, body):
        job_id = self.api("POST", path, body)["jobId"]
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            done = self.api("GET", "/api/job?id=" + job_id)
            if done["job"]["state"] != "running":
                return done
            time.sleep(0.2)
        self.fail("job %s did not finish" % job_id)

    def scan(self):
        done = self.run_job("/api/scan", {"module": "junk"})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "scan:junk")
        report = self.api("GET", "/api/report?module=junk")
        self.assertEqual(report["module"], "junk")
        return report

    @staticmethod
    def by_title(report):
        return {item["title"]: item for item in report["items"]}

    def test_scan_act_rescan(self):
        report = self.scan()
        items = self.by_title(report)

        cache = items["Google Chrome \u00b7 Default \u00b7 Cache"]
        self.assertEqual((cache["module"], cache["category"], cache["group"]),
                         ("browsers", "Browser caches", "Google Chrome \u00b7 Default"))
        self.assertEqual((cache["risk"], cache["selected"], cache["size"]), ("safe", True, 5000))
        self.assertTrue(cache["path"].endswith("\\Default\\Cache"))

        temp = items["Your temp folder (%TEMP%)"]
        self.assertEqual((temp["module"], temp["category"]), ("system", "Temporary files"))
        self.assertEqual((temp["risk"], temp["selected"], temp.get("contentsOnly")),
                         ("safe", True, True))
        self.assertGreaterEqual(temp["size"], 3100)

        download = items["setup.exe"]
        self.assertEqual((download["module"], download["category"]), ("junk", "Old downloads"))
        self.assertEqual((download["risk"], download["selected"], download["recycle"]),
                         ("review", False, True))
        self.assertEqual(download["note"], "Installer or archive downloaded 2 months ago "
                                           "\u2014 usually safe once installed or extracted")
        self.assertNotIn("fresh.exe", items)

        backup = items["Backup of Jo's iPhone"]
        self.assertEqual((backup["module"], backup["category"], backup["selected"]),
                         ("junk", "iPhone and iPad backups", False))
        self.assertTrue(backup["note"].startswith("iPhone14,2 \u00b7 Full backup made by iTunes"))
        self.assertEqual(report["extra"]["neverTouch"][0], "Login Data")
        self.assertEqual(report["info"][0]["label"], "Running as administrator")

        chosen = [i for i in report["items"] if i["selected"] and i["risk"] == "safe"]
        self.assertIn(cache["id"], [i["id"] for i in chosen])
        self.assertIn(temp["id"], [i["id"] for i in chosen])
        done = self.run_job("/api/action", {"module": "junk", "action": "delete",
                                            "ids": [i["id"] for i in chosen],
                                            "mode": "permanent"})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "action:junk:delete")
        self.assertGreaterEqual(done["result"]["items"], 2)

        self.assertFalse(os.path.exists(self.cache))
        for p in self.temp_files:
            self.assertFalse(os.path.exists(p), p)
        for p in self.kept:
            self.assertTrue(os.path.exists(p), p)

        again = self.by_title(self.scan())
        self.assertNotIn("Google Chrome \u00b7 Default \u00b7 Cache", again)
        self.assertLess(again.get("Your temp folder (%TEMP%)", {"size": 0})["size"], 3000)
        self.assertIn("setup.exe", again)
        self.assertIn("Backup of Jo's iPhone", again)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-run", required=True)
    sb.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
