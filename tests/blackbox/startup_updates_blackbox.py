#!/usr/bin/env python3
"""Black-box test of the startup apps and the app updates: Velmarind.exe
under Wine lists the startup entries of its prefix's registry, keeps a
driver's entry on, turns another one off in Windows' own StartupApproved
value, lists and turns off an entry whose command is longer than 8 KB, keeps
Windows' own entry on also in the elevated copy that turns off entries of
all users, and lists and checks app updates through a fake winget, whose
runs it counts.

The program runs in a private copy of the test prefix, whose Run keys and
Startup folders are emptied first.

Usage: startup_updates_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import re
import shutil
import subprocess

import server_blackbox as sb

RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
MACHINE_RUN = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
MACHINE_APPROVED = (r"HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer"
                    r"\StartupApproved\Run")
NO_WINGET = ("Windows Package Manager (winget) isn't installed. Get \u201cApp Installer\u201d "
             "from the Microsoft Store.")
TABLE = ("Name           Id              Version  Available Source\\r\\n"
         "----------------------------------------------------------\\r\\n"
         "Git            Git.Git         2.42.0   2.43.0    winget\\r\\n"
         "1 upgrade available.\\r\\n")


def reg(*args):
    return subprocess.run([sb.ARGS.wine_run, "reg", *args], check=False, capture_output=True,
                          timeout=120)


class StartupAndUpdates(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        home = cls.make_prefix()
        for key in (RUN, MACHINE_RUN,
                    r"HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Run"):
            reg("delete", key, "/va", "/f")
        for folder in (os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows",
                                    "Start Menu", "Programs", "Startup"),
                       os.path.join(cls.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                                    "Start Menu", "Programs", "StartUp")):
            shutil.rmtree(folder, ignore_errors=True)
        # winget is looked for on the search path: a folder that has none yet.
        cls.bin = os.path.join(cls.prefix, "drive_c", "vq-bin")
        os.makedirs(cls.bin)
        os.environ["WINEPATH"] = "C:\\vq-bin"
        cls.serve(sb.DataFolder())

    ok = sb.json_api

    def refused(self, path, body):
        status, _, reply = sb.raw_api(self, "POST", path, body=json.dumps(body).encode())
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def approved(self, key, name):
        """The StartupApproved bytes of name under key; None when there are none."""
        out = reg("query", key, "/v", name).stdout.decode("utf-8", "replace")
        m = re.search(re.escape(name) + r"\s+REG_BINARY\s+([0-9A-Fa-f]+)", out)
        return bytes.fromhex(m.group(1)) if m else None

    def row(self, name):
        rows = [r for r in self.ok("GET", "/api/startup/list")["items"] if r["name"] == name]
        self.assertEqual(len(rows), 1, rows)
        return rows[0]

    def test_1_no_entries(self):
        status, _, body = sb.raw_api(self, "GET", "/api/startup/list")
        self.assertEqual((status, body), (200, b'{"items":[]}\n'))

    def test_2_switches(self):
        self.assertEqual(reg("add", RUN, "/v", "Realtek Audio Console", "/d",
                             r"C:\Apps\RtkUWP.exe", "/f").returncode, 0)
        self.assertEqual(reg("add", RUN, "/v", "Notes", "/d", r'"C:\Notes\notes.exe" /min',
                             "/f").returncode, 0)
        driver = self.row("Realtek Audio Console")
        self.assertEqual((driver["id"], driver["locked"], driver["enabled"]),
                         ("hkcu-run:Realtek Audio Console", "driver", True))
        self.assertEqual(self.refused("/api/startup/set",
                                      {"id": driver["id"], "enabled": False}),
                         "Velmarind keeps this one on: it belongs to a sound, graphics or "
                         "touchpad driver. It can be changed in Windows Settings \u203a Apps "
                         "\u203a Startup")

        notes = self.row("Notes")
        self.assertNotIn("locked", notes)
        self.assertEqual(self.ok("POST", "/api/startup/set", {"id": notes["id"], "enabled": False}),
                         {"ok": True})
        self.assertIs(self.row("Notes")["enabled"], False)
        data = self.approved(APPROVED, "Notes")
        self.assertIsNotNone(data)
        self.assertEqual(len(data), 12)
        self.assertEqual(data[:4], b"\x03\x00\x00\x00")
        self.assertNotEqual(data[4:], bytes(8))  # when it was turned off

        self.assertEqual(self.refused("/api/startup/set", {"id": "hkcu-run:Gone", "enabled": True}),
                         "that startup item is gone. Refresh the list and try again")
        self.assertEqual(self.refused("/api/startup/set", {"id": "nothing", "enabled": True}),
                         "unknown startup item")

    def test_3_updates_without_winget(self):
        self.assertEqual(self.ok("GET", "/api/updates/list"),
                         {"available": False, "message": NO_WINGET, "packages": []})
        self.assertEqual(self.refused("/api/updates/run", {"ids": ["Git.Git"]}), NO_WINGET)
        many = ["App.N%d" % i for i in range(51)]
        self.assertEqual(self.refused("/api/updates/run", {"ids": many}),
                         "update at most 50 apps at a time")
        self.assertEqual(self.refused("/api/updates/run", {"ids": ["-x"]}),
                         "one of the app IDs isn't valid")
        self.assertEqual(self.refused("/api/updates/run", {"ids": []}),
                         "choose at least one app to update")

    def test_4_listings_are_kept_for_a_while(self):
        runs = os.path.join(self.bin, "runs.txt")
        shutil.copy(os.path.join(sb.prefix_dir(), "drive_c", "vq-fakes", "fake.exe"),
                    os.path.join(self.bin, "winget.exe"))
        with open(os.path.join(self.bin, "winget.fake"), "w", encoding="utf-8") as f:
            f.write("record C:\\vq-bin\\runs.txt\nout %s\n" % TABLE)

        def listed():
            with open(runs, encoding="utf-8") as f:
                return sum(1 for line in f if line.strip() == "--include-unknown")

        fresh = self.ok("GET", "/api/updates/list?refresh=1")
        self.assertEqual(fresh, {"available": True, "message": "", "packages": [
            {"name": "Git", "id": "Git.Git", "version": "2.42.0", "available": "2.43.0",
             "source": "winget", "pinned": False}]})
        self.assertEqual(listed(), 1)
        self.assertEqual(self.ok("GET", "/api/updates/list"), fresh)
        self.assertEqual(listed(), 1)
        self.ok("GET", "/api/updates/list?refresh=1")
        self.assertEqual(listed(), 2)

        done = self.run_job("/api/updates/run", {"ids": ["Git.Git", "Git.Git"]})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "updates")
        self.assertEqual(done["result"], {"done": ["Git.Git"], "failed": []})
        # A finished run empties the kept listing.
        self.ok("GET", "/api/updates/list")
        self.assertEqual(listed(), 3)

    def test_5_a_command_longer_than_eight_kilobytes(self):
        # 9,000 characters are 18 KB in the registry.
        command = r'"C:\Tools\Long Runner\runner.exe" --profile ' + "p" * 9000
        self.assertEqual(reg("add", RUN, "/v", "Long Runner", "/d", command, "/f").returncode, 0)
        row = self.row("Long Runner")
        self.assertEqual((row["id"], row["command"], row["path"], row["enabled"]),
                         ("hkcu-run:Long Runner", command, r"C:\Tools\Long Runner\runner.exe",
                          True))
        self.assertEqual(self.ok("POST", "/api/startup/set", {"id": row["id"], "enabled": False}),
                         {"ok": True})
        self.assertIs(self.row("Long Runner")["enabled"], False)
        self.assertEqual((self.approved(APPROVED, "Long Runner") or b"")[:4], b"\x03\0\0\0")

    def test_6_the_elevated_copy_keeps_windows_entries_on(self):
        # The copy that turns off entries of all users runs with any id it is
        # given, not only the ones the route lets through.
        reg("add", MACHINE_RUN, "/v", "SecurityHealth", "/t", "REG_EXPAND_SZ", "/d",
            r"%windir%\system32\SecurityHealthSystray.exe", "/f")
        reg("add", MACHINE_RUN, "/v", "Updater", "/d", r"C:\Updater\updater.exe", "/f")
        data = sb.DataFolder()
        try:
            code = sb.run_to_end(data, "--admin-task", "startup-off", "--admin-arg",
                                 "hklm-run:SecurityHealth", timeout=120)
            with open(data.path("velmarind.log"), encoding="utf-8") as f:
                log = f.read()
            self.assertEqual(code, 1, log)
            self.assertIn("admin task startup-off: Velmarind keeps this one on: it is part of "
                          "Windows. It can be changed in Windows Settings \u203a Apps \u203a "
                          "Startup", log)
            self.assertIsNone(self.approved(MACHINE_APPROVED, "SecurityHealth"))

            code = sb.run_to_end(data, "--admin-task", "startup-off", "--admin-arg",
                                 "hklm-run:Updater", timeout=120)
            self.assertEqual(code, 0)
            self.assertEqual((self.approved(MACHINE_APPROVED, "Updater") or b"")[:4],
                             b"\x03\0\0\0")
        finally:
            data.remove()
        self.assertEqual(self.row("SecurityHealth")["locked"], "windows")
        self.assertIs(self.row("Updater")["enabled"], False)


if __name__ == "__main__":
    sb.main()
