#!/usr/bin/env python3
"""Black-box test of the installed-apps inventory and the leftovers finder:
a program written into the registry of a private test prefix appears in the
"apps" report with the size of its install and data folders, and of two
unclaimed AppData folders of exactly 1 MiB only the one untouched for 181
days is offered by "leftovers".

Usage: apps_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import subprocess
import time

import server_blackbox as sb

DAY = 86400
MIB = 1 << 20
UNINSTALL = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VqBlackboxEditor"


def age(path, days):
    t = time.time() - days * DAY
    os.utime(path, (t, t))


def reg_add(name, value, kind="REG_SZ"):
    subprocess.run([sb.ARGS.wine_run, "reg", "add", UNINSTALL, "/v", name, "/t", kind,
                    "/d", value, "/f"], check=True, stdout=subprocess.DEVNULL, timeout=120)


class AppsAndLeftovers(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        home = cls.make_prefix()
        roaming = os.path.join(home, "AppData", "Roaming")

        install = os.path.join(cls.prefix, "drive_c", "Apps", "Contoso Editor")
        sb.write(os.path.join(install, "editor.exe"), b"e" * 3000)
        sb.write(os.path.join(roaming, "Contoso Editor", "settings.json"), b"s" * 500)
        reg_add("DisplayName", "Contoso Editor")
        reg_add("DisplayVersion", "4.2")
        reg_add("Publisher", "Contoso")
        reg_add("InstallDate", "20240102")
        reg_add("InstallLocation", r"C:\Apps\Contoso Editor")
        reg_add("UninstallString", r'"C:\Apps\Contoso Editor\unins.exe" /S')

        for name, days in (("Oldgame Saves", 181), ("Busy Thing", 1)):
            folder = os.path.join(roaming, name)
            f = sb.write(os.path.join(folder, "saves", "slot1.sav"), b"g" * MIB)
            age(f, days)
            age(os.path.dirname(f), days)
        cls.old = os.path.join(roaming, "Oldgame Saves")

        cls.serve(sb.DataFolder())

    api = sb.json_api

    def test_installed_program_is_listed_with_its_size(self):
        report = self.scan("apps")
        items = {i["title"]: i for i in report["items"]}
        editor = items["Contoso Editor"]
        self.assertEqual(editor["path"], r"C:\Apps\Contoso Editor")
        self.assertEqual(editor["size"], 3500)
        self.assertEqual((editor["category"], editor["risk"], editor["selected"]),
                         ("Programs", "review", False))
        self.assertEqual(editor["actions"], ["uninstall"])
        meta = editor["meta"]
        self.assertEqual((meta["program"], meta["data"], meta["version"], meta["installed"]),
                         ("3000", "500", "4.2", "2024-01-02"))
        self.assertTrue(meta["dataDirs"].endswith(r"\AppData\Roaming\Contoso Editor"),
                        meta["dataDirs"])
        self.assertIn({"label": "Installed apps", "value": str(len(report["items"]))},
                      report["info"])

    def test_only_the_long_untouched_folder_is_a_leftover(self):
        report = self.scan("leftovers")
        items = {i["title"]: i for i in report["items"]}
        self.assertNotIn("Busy Thing", items)
        self.assertNotIn("Contoso Editor", items)
        old = items["Oldgame Saves"]
        self.assertEqual((old["size"], old["files"]), (MIB, 1))
        self.assertEqual((old["category"], old["group"]),
                         ("Probably left behind", "AppData\\Roaming"))
        self.assertEqual((old["selected"], old["recycle"], old["actions"]),
                         (False, True, ["delete"]))
        self.assertTrue(old["note"].startswith(
            "No installed app matches this folder and nothing in it has changed since "),
            old["note"])
        self.assertTrue(os.path.isdir(self.old))


if __name__ == "__main__":
    sb.main()
