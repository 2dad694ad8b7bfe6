#!/usr/bin/env python3
"""Black-box test of installing and uninstalling: a copy of Velmarind.exe
named like a setup program installs itself for the user and for all users of
a private copy of the test prefix (folder, shortcuts, uninstall entry,
Explorer menu, Run value), starts the installed copy, tells the situations
apart (setup, portable, update, installed), and the installed copy's
uninstaller removes what the install made and nothing else (the shortcuts
of an installation of the other scope stay).

A setup copy served with --no-window answers the state and the start-with-
Windows route; installs and uninstalls run with a data folder of their own,
so the copies they start and stop are not the served one.

Usage: install_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import glob
import json
import os
import re
import shutil
import subprocess

import server_blackbox as sb

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmarind"
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
MENU_KEYS = (r"Software\Classes\Directory\shell\Velmarind.Map",
             r"Software\Classes\Directory\Background\shell\Velmarind.Map",
             r"Software\Classes\Drive\shell\Velmarind.Map")
VALUE = re.compile(r"^\s+(.+?)\s{4}(REG_\w+)\s{4}(.*)$")


def reg(*args):
    return subprocess.run([sb.ARGS.wine_run, "reg", *args], check=False, capture_output=True,
                          timeout=120)


def reg_values(key):
    """The values of a key as {name: data}; None when the key is missing."""
    r = reg("query", key)
    if r.returncode != 0:
        return None
    out = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        m = VALUE.match(line.rstrip("\r"))
        if m:
            out[m.group(1)] = m.group(3)
    return out


class Install(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.home = cls.make_prefix()
        # Wine would add its own menu entries for every shortcut.
        os.environ["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d"
        cls.user = os.path.basename(cls.home)
        cls.drive_c = os.path.join(cls.prefix, "drive_c")
        os.makedirs(os.path.join(cls.drive_c, "vq-setup"))
        shutil.copy(sb.ARGS.exe, os.path.join(cls.drive_c, "vq-setup", "Velmarind-Setup.exe"))
        cls.setup = r"C:\vq-setup\Velmarind-Setup.exe"
        cls.size = os.path.getsize(sb.ARGS.exe)
        cls.user_dir = r"C:\users\%s\AppData\Local\Programs\Velmarind" % cls.user
        cls.machine_dir = r"C:\Program Files\Velmarind"
        # The data folder of installs, uninstalls and the copies they start.
        cls.own = sb.DataFolder()
        cls.serve(sb.DataFolder(), exe=cls.setup)

    @classmethod
    def tearDownClass(cls):
        cls.prog.kill()
        # An installed copy started by an install may still wait for its window.
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix),
                       timeout=60, check=False)
        sb.remove_private_prefix(cls.prefix)

    ok = sb.json_api

    def linux(self, windows_path):
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def install_state(self):
        return self.ok("GET", "/api/state")["install"]

    def run_copy(self, exe, *args):
        """Runs a copy to its end. The installed copy that an install starts
        inherits the standard handles: no pipe of this test may be among them."""
        env = dict(os.environ, VELMARIND_HOME=self.own.windows)
        r = subprocess.run([sb.ARGS.wine_run, exe, *args], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                           check=False)
        self.assertEqual(r.returncode, 0, args)

    def log(self):
        with open(self.own.path("velmarind.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def started_copy(self):
        """The address and token of the installed copy the install started."""
        def record():
            try:
                with open(self.own.path("instance.json"), encoding="utf-8") as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None
        rec = sb.wait_for("the installed copy's instance record", record, 90)
        return rec["addr"], rec["token"]

    def check_installed(self, root, folder, desktop, start_menu):
        exe = folder + "\\Velmarind.exe"
        self.assertEqual(os.path.getsize(self.linux(exe)), self.size)
        entry = reg_values(root + "\\" + UNINSTALL)
        self.assertIsNotNone(entry)
        self.assertRegex(entry.pop("InstallDate"), r"^20\d{6}$")
        self.assertEqual(entry, {
            "DisplayName": "Velmarind", "Publisher": "Velmarind",
            "Comments": "Disk space analyzer and cleaner", "DisplayVersion": "2.1.0",
            "DisplayIcon": exe + ",0", "InstallLocation": folder,
            "UninstallString": '"%s" --uninstall' % exe,
            "QuietUninstallString": '"%s" --uninstall --quiet' % exe,
            "NoModify": "0x1", "NoRepair": "0x1", "EstimatedSize": hex(self.size // 1024)})
        for key in MENU_KEYS:
            self.assertEqual(reg_values(root + "\\" + key),
                             {"(Default)": "Map with Velmarind", "Icon": exe + ",0"}, key)
            self.assertEqual(reg_values(root + "\\" + key + "\\command"),
                             {"(Default)": '"%s" --map "%%V"' % exe}, key)
        self.assertTrue(os.path.isfile(start_menu), start_menu)
        self.assertEqual(os.path.isfile(desktop[0]), desktop[1], desktop[0])
        self.assertFalse(os.path.exists(self.own.path("install-warnings.txt")))
        return exe

    def check_removed(self, root, folder, shortcuts):
        self.assertFalse(os.path.exists(self.linux(folder)), folder)
        self.assertIsNone(reg_values(root + "\\" + UNINSTALL))
        for key in MENU_KEYS:
            self.assertIsNone(reg_values(root + "\\" + key), key)
        for lnk in shortcuts:
            self.assertFalse(os.path.exists(lnk), lnk)
        self.assertIn("uninstall: removed " + folder, self.log())

    def test_1_a_setup_copy_before_any_install(self):
        state = self.ok("GET", "/api/state")
        self.assertEqual(state["install"], {
            "mode": "setup", "installed": False, "installedVersion": "", "installedScope": "",
            "installDir": "", "exe": self.setup, "startUp": False})
        self.assertIs(state["explorerMenu"], False)

    def test_2_start_with_windows(self):
        self.assertEqual(self.ok("POST", "/api/startup", {"enable": True}), {"ok": True})
        self.assertEqual(reg_values(RUN).get("Velmarind"), '"%s" --tray' % self.setup)
        self.assertIs(self.install_state()["startUp"], True)
        self.assertEqual(self.ok("POST", "/api/startup", {"enable": False}), {"ok": True})
        self.assertNotIn("Velmarind", reg_values(RUN) or {})
        self.assertIs(self.install_state()["startUp"], False)

    def test_3_for_this_user(self):
        programs = os.path.join(self.home, "AppData", "Roaming", "Microsoft", "Windows",
                                "Start Menu", "Programs")
        start_menu = os.path.join(programs, "Velmarind.lnk")
        desktop = os.path.join(self.home, "Desktop", "Velmarind.lnk")
        self.run_copy(self.setup, "--install=user", "--desktop", "--startup")
        exe = self.check_installed("HKCU", self.user_dir, (desktop, True), start_menu)
        self.assertEqual(reg_values(RUN).get("Velmarind"), '"%s" --tray' % exe)
        self.assertIsNone(reg_values(r"HKLM\%s" % UNINSTALL))

        # The setup copy of the installed version runs as a separate copy; an
        # entry of another version makes it the update.
        state = self.install_state()
        self.assertEqual(state, {
            "mode": "portable", "installed": True, "installedVersion": "2.1.0",
            "installedScope": "user", "installDir": self.user_dir, "exe": self.setup,
            "startUp": True})
        self.assertIs(self.ok("GET", "/api/state")["explorerMenu"], True)
        for version, mode in (("2.0.0", "update"), ("2.1.0", "portable")):
            reg("add", r"HKCU\%s" % UNINSTALL, "/v", "DisplayVersion", "/d", version, "/f")
            self.assertEqual(self.install_state()["mode"], mode, version)

        # The install started the installed copy, which knows itself.
        addr, token = self.started_copy()
        status, _, body = sb.request(addr, "GET", "/api/state",
                                     headers={"X-Velmarind-Token": token})
        self.assertEqual(status, 200, body)
        installed = json.loads(body)["install"]
        self.assertEqual((installed["mode"], installed["exe"]), ("installed", exe))

        # Things of the user's own beside what the install made, and the
        # shortcuts of an installation for all users.
        reg("add", RUN, "/v", "Other", "/d", r"C:\Other\other.exe", "/f")
        sb.write(os.path.join(programs, "Other.lnk"))
        sb.write(self.own.path("mine.txt"))
        sb.write(self.own.path("settings.json"), b"{}")
        machine_shortcuts = [sb.write(os.path.join(self.drive_c, *parts, "Velmarind.lnk"))
                             for parts in (("ProgramData", "Microsoft", "Windows", "Start Menu",
                                            "Programs"), ("users", "Public", "Desktop"))]

        # The uninstaller asks the running installed copy to quit, moves
        # itself out of the folder and removes what the install made.
        self.run_copy(exe, "--uninstall", "--quiet")
        self.check_removed("HKCU", self.user_dir, (start_menu, desktop))
        self.assertEqual(reg_values(RUN), {"Other": r"C:\Other\other.exe"})
        self.assertTrue(os.path.exists(os.path.join(programs, "Other.lnk")))
        for name in ("mine.txt", "settings.json", "velmarind.log"):
            self.assertTrue(os.path.exists(self.own.path(name)), name)
        for lnk in machine_shortcuts:
            self.assertTrue(os.path.exists(lnk), lnk)
            os.remove(lnk)
        sb.wait_for("the installed copy to quit",
                 lambda: not os.path.exists(self.own.path("instance.json")), 30)
        self.assertTrue(glob.glob(os.path.join(self.home, "Temp", "Velmarind-removed-*.exe")))
        self.assertEqual(self.install_state()["mode"], "setup")
        reg("delete", RUN, "/v", "Other", "/f")

    def test_4_for_all_users(self):
        # Wine runs every program with administrator rights.
        start_menu = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows",
                                  "Start Menu", "Programs", "Velmarind.lnk")
        public = os.path.join(self.drive_c, "users", "Public", "Desktop", "Velmarind.lnk")
        self.run_copy(self.setup, "--install=machine")
        self.check_installed("HKLM", self.machine_dir, (public, False), start_menu)
        self.assertIsNone(reg_values(r"HKCU\%s" % UNINSTALL))
        self.assertIsNone(reg_values(r"HKCU\%s" % MENU_KEYS[0]))
        self.assertNotIn("Velmarind",
                         reg_values(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run") or {})
        reg("add", r"HKLM\%s" % UNINSTALL, "/v", "DisplayVersion", "/d", "1.9", "/f")
        state = self.install_state()
        self.assertEqual((state["mode"], state["installedScope"], state["installDir"]),
                         ("update", "machine", self.machine_dir))
        self.started_copy()
        self.run_copy(self.machine_dir + "\\Velmarind.exe", "--uninstall", "--quiet")
        self.check_removed("HKLM", self.machine_dir, (start_menu,))
        self.assertEqual(self.install_state()["mode"], "setup")

    def test_5_a_folder_not_named_velmarind_stays(self):
        folder = os.path.join(self.drive_c, "vq-portable")
        os.makedirs(folder)
        shutil.copy(sb.ARGS.exe, os.path.join(folder, "Velmarind.exe"))
        key = r"HKCU\%s" % UNINSTALL
        reg("add", key, "/v", "DisplayVersion", "/d", "2.1.0", "/f")
        reg("add", key, "/v", "InstallLocation", "/d", r"C:\vq-portable", "/f")
        self.run_copy(r"C:\vq-portable\Velmarind.exe", "--uninstall", "--quiet")
        self.assertTrue(os.path.isfile(os.path.join(folder, "Velmarind.exe")))
        self.assertIsNone(reg_values(key))
        self.assertIn(r"uninstall: left C:\vq-portable in place (not a Velmarind folder)",
                      self.log())


if __name__ == "__main__":
    sb.main()
