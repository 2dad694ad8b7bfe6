#!/usr/bin/env python3
"""Black-box test of the installer diagnostics: in a private copy of the
prefix a fake PowerShell answers the probe and the registry holds the
AppModelUnlock values; the "diagnostics" job's rows and the fix route's
refusals are checked over HTTP.

Usage: diagnostics_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import subprocess

import server_blackbox as sb

UNLOCK = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\AppModelUnlock"
PROBE = ('{"hv":false,"vfe":true,"build":"10.0.22631.0","svc":['
         '{"n":"AppXSvc","s":"Stopped","t":"Manual"},'
         '{"n":"ClipSVC","s":"Running","t":"Disabled"}]}')


def reg_add(name, value):
    subprocess.run([sb.ARGS.wine_run, "reg", "add", UNLOCK, "/v", name, "/t", "REG_DWORD",
                    "/d", str(value), "/f", "/reg:64"], check=True, stdout=subprocess.DEVNULL,
                   timeout=120)


class Diagnostics(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        cls.fake_powershell(PROBE)
        reg_add("AllowAllTrustedApps", 0)
        cls.serve(sb.DataFolder())

    def refused(self, body):
        status, _, reply = self.raw_api("POST", "/api/fix", json.dumps(body).encode())
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def test_1_rows_and_texts(self):
        done = self.run_job("/api/diagnostics", {})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual((done["job"]["kind"], done["job"]["title"]),
                         ("diagnostics", "Installer diagnostics"))
        rows = done["result"]
        ids = [r["id"] for r in rows if r["id"] != "space"]
        self.assertEqual(ids, ["virt", "devmode", "sideload", "svc-AppXSvc", "svc-ClipSVC",
                               "reboot", "zombies", "os"])
        by = {r["id"]: r for r in rows}
        self.assertEqual(by["virt"], {"id": "virt", "title": "Hardware virtualization (VT-x / AMD-V)",
                                      "status": "ok", "detail": "Enabled in BIOS/UEFI."})
        self.assertEqual(by["devmode"], {
            "id": "devmode", "title": "Windows Developer Mode", "status": "warn",
            "detail": "Disabled. Unsigned or self-signed .msix/.appx packages fail or hang during "
                      "deployment.",
            "fix": "open-devmode", "fixLabel": "Open Developer settings"})
        self.assertEqual((by["sideload"]["status"], by["sideload"]["detail"]),
                         ("warn", "Sideloading policy is restricted (AllowAllTrustedApps = 0)."))
        self.assertEqual((by["svc-AppXSvc"]["status"], by["svc-AppXSvc"]["detail"]),
                         ("info", "Stopped \u00b7 start: Manual (starts on demand)"))
        self.assertEqual((by["svc-ClipSVC"]["title"], by["svc-ClipSVC"]["status"]),
                         ("Service ClipSVC", "fail"))
        self.assertEqual(by["reboot"]["detail"], "No restart pending.")
        self.assertEqual((by["zombies"]["status"], by["zombies"]["detail"]), ("ok", "None found."))
        self.assertEqual(by["os"], {"id": "os", "title": "Windows version", "status": "info",
                                    "detail": "10.0.22631.0"})

    def test_2_fix_refusals(self):
        self.assertEqual(self.refused({"fix": "kill", "pid": 999999}),
                         "process is not in the latest diagnostics")
        self.assertEqual(self.refused({"fix": "bogus"}), 'unknown fix "bogus"')


if __name__ == "__main__":
    sb.main()
