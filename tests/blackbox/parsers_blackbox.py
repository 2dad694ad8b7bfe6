#!/usr/bin/env python3
"""Black-box tests of the finders' readers of outside text: Velmarind.exe
under Wine, in a private copy of the test prefix, scans what other programs
and a standard user can leave behind:

- an AppData folder with a Cyrillic name, untouched for half a year, is
  offered as a leftover;
- under a folder named like "C:\\kafka\\[prod]" the queue's data markers are
  seen, so its .log files are not offered as runaway logs;
- an uninstall entry whose DisplayName is 20,000 characters long, and a
  my.ini under a server folder with section names of 12,000 characters, leave
  the apps, leftovers, devservers and dumps scans able to finish.

Usage: parsers_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402

DAY = 86400
MIB = 1 << 20
UNINSTALL = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
# "Old Game" in Russian: the name form keeps its letters.
CYRILLIC = "\u0421\u0442\u0430\u0440\u0430\u044f \u0418\u0433\u0440\u0430"
SCAN_LIMIT = 120


def age(path, days):
    t = time.time() - days * DAY
    os.utime(path, (t, t))


def reg_add(key, name, value):
    subprocess.run([sb.ARGS.wine_run, "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value,
                    "/f"], check=True, stdout=subprocess.DEVNULL, timeout=120)


def register_app(key, name, uninstall):
    reg_add(UNINSTALL + "\\" + key, "DisplayName", name)
    reg_add(UNINSTALL + "\\" + key, "UninstallString", uninstall)


def text_log(path, size):
    """A log of size bytes whose head is text (the rest a hole)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"2024-01-01 12:00:00 INFO started\n" * 128)
        f.truncate(size)
    return path


class Parsers(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        home = cls.make_prefix()
        drive = os.path.join(cls.prefix, "drive_c")
        register_app("VqBlackboxEditor", "Contoso Editor", r'"C:\Apps\Contoso\unins.exe" /S')

        folder = os.path.join(home, "AppData", "Roaming", CYRILLIC)
        saves = sb.write(os.path.join(folder, "saves", "slot1.sav"), b"g" * MIB)
        for p in (saves, os.path.dirname(saves), folder):
            age(p, 181)
        cls.cyrillic = folder

        kafka = os.path.join(drive, "kafka")
        sb.write(os.path.join(kafka, "[prod]", "00000000000000000000.index"), b"i" * 16)
        text_log(os.path.join(kafka, "[prod]", "server.log"), 2 * MIB)
        text_log(os.path.join(kafka, "plain", "app.log"), 2 * MIB)

        cls.mysql = os.path.join(drive, "mysql")
        os.makedirs(os.path.join(cls.mysql, "data"))

        cls.serve(sb.DataFolder())

    api = sb.json_api

    def scan(self, module):
        return sb.scan_report(self, module, timeout=SCAN_LIMIT)

    def test_1_a_folder_with_a_cyrillic_name_is_offered(self):
        items = {i["title"]: i for i in self.scan("leftovers")["items"]}
        self.assertIn(CYRILLIC, items, list(items))
        left = items[CYRILLIC]
        self.assertEqual((left["size"], left["category"], left["selected"]),
                         (MIB, "Probably left behind", False))
        self.assertTrue(os.path.isdir(self.cyrillic))

    def test_2_logs_beside_queue_data_in_a_bracketed_folder_are_not_offered(self):
        self.api("POST", "/api/settings", {"projectRoots": ["C:\\kafka"], "logThresholdMB": 1})
        logs = [i["path"] for i in self.scan("devservers")["items"]
                if i["category"] == "Runaway logs"]
        self.assertIn("C:\\kafka\\plain\\app.log", logs)
        self.assertNotIn("C:\\kafka\\[prod]\\server.log", logs)

    def test_3_a_display_name_of_20000_characters_leaves_the_app_scans_working(self):
        # The version comes first: a recursive matcher's ".*" would take the
        # 20,000 characters after it one stack frame at a time.
        name = "Contoso 2.0" + " Edition" * 2500
        register_app("VqBlackboxLongName", name, r'"C:\Apps\Long\unins.exe" /S')
        titles = [i["title"] for i in self.scan("apps")["items"]]
        self.assertTrue(name in titles, "the long-named app is not listed")
        self.assertIn("Contoso Editor", titles)
        left = self.scan("leftovers")
        self.assertIn(CYRILLIC, [i["title"] for i in left["items"]])

    def test_4_section_names_of_12000_characters_leave_the_scans_working(self):
        with open(os.path.join(self.mysql, "my.ini"), "w", encoding="utf-8") as f:
            f.write("[" + "a" * 12000 + "]\ndatadir=C:/elsewhere\n"
                    "[mysqld-" + "8.0" * 4000 + "]\nport=3306\n"
                    "[mysqld]\nport=3307\ndatadir=C:/mysql/data\n")
        self.api("POST", "/api/settings", {"serverRoots": ["C:\\mysql"]})
        report = self.scan("devservers")
        self.assertIn({"label": "Option files found", "value": "1"}, report["info"])
        self.assertEqual([p["path"] for p in report["protected"]], ["C:\\mysql\\data"])
        # The versioned section is a server's, the other one is not.
        self.assertEqual([(c["datadir"], c["port"]) for c in report["extra"]["configs"]],
                         [("C:\\mysql\\data", "3306")])
        # Every other scan reads the option files first.
        self.scan("dumps")


if __name__ == "__main__":
    sb.main()
