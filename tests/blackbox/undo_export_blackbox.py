#!/usr/bin/env python3
"""Black-box test of the undo centre, the CSV exports and the support text:
Velmarind.exe under Wine removes a fixture file into the undo hold through
the space map and puts every byte back, refuses exports it cannot or may not
give, writes a history export a spreadsheet opens safely, and ends its
support text with the log or "(no log)".

The program runs in a private copy of the test prefix: the hold lands on
its C: drive, and an installed app is written into its registry.

Usage: undo_export_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import subprocess

import server_blackbox as sb

UNINSTALL = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VqBlackboxFormula"
BOM = b"\xef\xbb\xbf"
HISTORY = [{"time": "2024-05-01T14:07:00Z", "module": "junk", "action": "delete",
            "summary": "Clean up \u2014 1 item, 1.5 MB freed", "items": 1, "freed": 1572864,
            "skipped": 0}]


def reg_add(name, value):
    subprocess.run([sb.ARGS.wine_run, "reg", "add", UNINSTALL, "/v", name, "/t", "REG_SZ",
                    "/d", value, "/f"], check=True, stdout=subprocess.DEVNULL, timeout=120)


class UndoAndExport(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        cls.fx = os.path.join(cls.prefix, "drive_c", "vq-undo-fx")
        cls.fxw = "C:\\vq-undo-fx"
        sb.write(os.path.join(cls.fx, "five.txt"), b"hello")
        sb.write(os.path.join(cls.fx, "other.bin"), b"o" * 100)
        reg_add("DisplayName", "=SUM(A1).txt")
        reg_add("DisplayVersion", "1.0")
        reg_add("UninstallString", r'"C:\Apps\Formula\unins.exe" /S')
        data = sb.DataFolder()
        with open(data.path("history.json"), "w", encoding="utf-8") as f:
            json.dump(HISTORY, f)
        cls.serve(data)

    ok = sb.json_api

    def call(self, method, path, body=None, headers=None):
        data = json.dumps(body).encode() if body is not None else (b"{}" if method == "POST"
                                                                   else None)
        status, hdrs, reply = sb.raw_api(self, method, path, body=data, headers=headers)
        return status, hdrs, reply

    def refused(self, method, path, body=None):
        status, _, reply = self.call(method, path, body)
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def test_1_export_refusals(self):
        self.assertEqual(self.refused("GET", "/api/export?kind=largest"),
                         "map a drive or folder first")
        self.assertEqual(self.refused("GET", "/api/export?kind=foo"), 'unknown export "foo"')
        self.assertEqual(self.refused("GET", "/api/export?kind=apps"), "run the scan first")
        status, _, body = sb.request(self.addr, "GET", "/api/export?kind=history")
        self.assertEqual((status, body), (401, b"unauthorized\n"))
        status, _, body = sb.request(self.addr, "GET", "/api/export?kind=history",
                                     headers={"Cookie": "vq_t=" + self.token,
                                              "Sec-Fetch-Site": "cross-site"})
        self.assertEqual((status, body), (403, b"cross-site request refused\n"))

    def test_2_history_export(self):
        status, headers, body = self.call("GET", "/api/export?kind=history")
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], "text/csv; charset=utf-8")
        self.assertRegex(headers["content-disposition"],
                         r'^attachment; filename="Velmarind-history-\d{4}-\d\d-\d\d\.csv"$')
        self.assertTrue(body.startswith(BOM + b"Date,What,Items,Freed (MB),Skipped\n"), body)
        rows = body[len(BOM):].decode("utf-8").split("\n")
        self.assertRegex(rows[1], r'^2024-05-0[12] \d\d:\d7,"Clean up \u2014 1 item, 1\.5 MB '
                                  r'freed",1,1\.5,0$')

    def test_3_support_text(self):
        text = self.ok("GET", "/api/support")["text"]
        lines = text.split("\n")
        self.assertEqual(lines[0], "Velmarind 2.1.0 (windows/amd64)")
        self.assertIn("\nRecent log:\n", text)
        self.assertIn("listening on " + self.addr, text.split("\nRecent log:\n")[1])
        # The log goes away under the running program: the text says so.
        os.remove(self.data.path("velmarind.log"))
        text = self.ok("GET", "/api/support")["text"]
        self.assertTrue(text.endswith("\nRecent log:\n(no log)\n"), text[-200:])

    def test_4_undo_restores_every_byte(self):
        done = self.run_job("/api/space/scan", {"path": self.fxw}, timeout=180)
        self.assertEqual(done["job"]["state"], "done", done)
        target = self.fxw + "\\five.txt"
        done = self.run_job("/api/space/delete", {"paths": [target], "mode": "permanent"},
                            timeout=180)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertFalse(os.path.exists(os.path.join(self.fx, "five.txt")))

        held = self.ok("GET", "/api/undo")
        self.assertEqual(len(held["batches"]), 1, held)
        batch = held["batches"][0]
        self.assertEqual([i["orig"] for i in batch["items"]], [target])
        self.assertEqual((held["held"], held["days"]), (5, 7))

        done = self.run_job("/api/undo/restore", {"id": batch["id"]})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["messages"],
                         ["1 item is back where it was (5 B)."])
        with open(os.path.join(self.fx, "five.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")
        self.assertEqual(self.ok("GET", "/api/undo")["batches"], [])

        done = self.run_job("/api/undo/restore", {"id": batch["id"]})
        self.assertEqual((done["job"]["state"], done["job"]["error"]),
                         ("failed", "that clean-up is no longer held"))
        self.assertEqual(self.refused("POST", "/api/undo/restore", {}), "which clean-up?")
        restores = [e for e in self.ok("GET", "/api/history")
                    if (e["module"], e["action"]) == ("undo", "restore")]
        self.assertEqual(len(restores), 1, restores)
        self.assertEqual(restores[0]["summary"], "Undo \u2014 1 item restored (5 B)")

    def test_5_hold_days(self):
        self.assertEqual(self.ok("POST", "/api/undo/settings", {"days": 45}), {"days": 30})
        with open(self.data.path("settings.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["undoDays"], 45)
        self.assertEqual(self.ok("GET", "/api/undo")["days"], 30)

    def test_6_formula_cells_are_quoted(self):
        self.scan("apps")
        status, _, body = self.call("GET", "/api/export?kind=apps")
        self.assertEqual(status, 200, body)
        self.assertTrue(body.startswith(BOM + b"App,Version,Publisher,Installed,"), body[:80])
        rows = body[len(BOM):].decode("utf-8").split("\n")
        self.assertIn("'=SUM(A1).txt,1.0,", "\n".join(rows))
        self.assertNotIn("\n=SUM", "\n".join(rows))


if __name__ == "__main__":
    sb.main()
