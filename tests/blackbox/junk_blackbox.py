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
import os
import time

import server_blackbox as sb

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


# Kept here too for the scripts that take them from this module.
private_prefix = sb.private_prefix
write = sb.write


class JunkScan(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        home = cls.make_prefix()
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

        cls.serve(sb.DataFolder())

    api = sb.json_api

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


if __name__ == "__main__":
    sb.main()
