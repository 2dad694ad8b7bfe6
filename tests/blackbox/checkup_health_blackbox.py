#!/usr/bin/env python3
"""Black-box test of what device health tells the check-up: in a private
copy of the prefix a fake PowerShell answers the health probe with a disk in
trouble and a worn battery, and the check-up's result names both.

Usage: checkup_health_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""

import server_blackbox as sb

PROBE = ('{"thermal":[],"design":50000,"full":30500,"cycles":812,"disks":['
         '{"name":" Samsung SSD 870 ","media":"SSD","bus":"SATA","health":"Warning","size":1},'
         '{"name":"WD Blue","media":"HDD","bus":"SATA","health":"Healthy","size":2}],"bt":[]}')


class CheckupHealth(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        cls.fake_powershell(PROBE)
        cls.serve(sb.DataFolder())

    def test_the_checkup_reports_the_probed_disk_and_battery(self):
        done = sb.run_job(self, "/api/checkup", {}, timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        result = done["result"]
        self.assertEqual(result["summary"]["badDisks"], ["Samsung SSD 870"])
        self.assertEqual(result["summary"]["batteryHealth"], 61)
        items = {i["id"]: i for i in result["items"]}
        self.assertEqual(items["disk-health"]["title"], "A drive reports a health warning")
        self.assertEqual(items["disk-health"]["detail"],
                         "Drive: Samsung SSD 870. Back up anything important.")
        self.assertEqual(items["battery"]["title"], "Battery holds 61% of its original charge")


if __name__ == "__main__":
    sb.main()
