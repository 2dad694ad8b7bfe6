#!/usr/bin/env python3
"""Black-box tests of the API routes: Velmarind.exe under Wine maps, browses
and deletes from fixture folders made on the prefix's C: drive, and scans
and cleans a fixture database server folder.

Usage: routes_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import argparse
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402

MIB = 1024 * 1024


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Routes(unittest.TestCase):
    """One program and one fixture folder serve the tests, in name order."""

    @classmethod
    def setUpClass(cls):
        sb.RunningCopy.setUpClass.__func__(cls)
        cls.fx = cls.data.path("fx")
        cls.fxw = cls.data.windows + "\\fx"
        for i in range(350):
            write(os.path.join(cls.fx, "many", "d%03d" % i, "f"), b"x" * (i + 1))
        for i in range(41):
            write(os.path.join(cls.fx, "files", "f%02d.bin" % i), b"y" * (1000 + i))
        os.makedirs(os.path.join(cls.fx, "empty"))
        # A database server folder: an option file naming its data folder,
        # and a runaway error log in the web server's log folder.
        cls.stack = os.path.join(cls.fx, "srv", "xampp")
        cls.stackw = cls.fxw + "\\srv\\xampp"
        write(os.path.join(cls.stack, "mysql", "bin", "my.ini"),
              ("[mysqld]\r\ndatadir=\"%s\\mysql\\data\"\r\nport=3306\r\n" % cls.stackw).encode())
        write(os.path.join(cls.stack, "mysql", "data", "ibdata1"), b"\0" * 4096)
        write(os.path.join(cls.stack, "mysql", "data", "mysql", "user.frm"), b"\0" * 100)
        line = b"[error] something went wrong again\r\n"
        write(os.path.join(cls.stack, "apache", "logs", "error.log"),
              line * (60 * MIB // len(line) + 1))

    @classmethod
    def tearDownClass(cls):
        sb.RunningCopy.tearDownClass.__func__(cls)

    api = sb.RunningCopy.api

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        if method == "POST" and data is None:
            data = b"{}"
        status, _, reply = self.api(method, path, body=data)
        return status, json.loads(reply)

    def ok(self, method, path, body=None):
        status, reply = self.call(method, path, body)
        self.assertEqual(status, 200, reply)
        return reply

    def refused(self, method, path, body=None):
        status, reply = self.call(method, path, body)
        self.assertEqual(status, 400, reply)
        return reply["error"]

    def finish(self, job_id, timeout=180):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            reply = self.ok("GET", "/api/job?id=" + job_id)
            if reply["job"]["state"] != "running":
                return reply
            time.sleep(0.35)
        self.fail("job %s did not finish" % job_id)

    def map(self, path):
        reply = self.ok("POST", "/api/space/scan", {"path": path})
        done = self.finish(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        return done["result"]

    def node(self, path=""):
        return self.ok("GET", "/api/space/node?path=" + path.replace("\\", "%5C"))

    def test_1_state_and_refusals(self):
        state = self.ok("GET", "/api/state")
        self.assertEqual(list(state), sorted(state))
        self.assertEqual(list(state), [
            "admin", "appDir", "autoClean", "devDetected", "drives", "dumpTarget", "exe",
            "explorerMenu", "home", "install", "os", "packaged", "running", "settings", "tray",
            "update", "version", "windowHost", "windows"])
        self.assertIsNone(state["running"])
        self.assertEqual(state["version"], "2.1.0")

        self.assertEqual(self.refused("POST", "/api/scan", {"module": "nope"}),
                         'unknown module "nope"')
        self.assertEqual(self.ok("GET", "/api/report?module=junk"),
                         {"module": "junk", "empty": True})
        self.assertEqual(self.refused("POST", "/api/action",
                                      {"module": "junk", "action": "delete", "ids": ["x"]}),
                         "nothing to do \u2014 items must come from the latest preview scan")
        self.assertEqual(self.refused("GET", "/api/job?id=999999"), "no such job")

    def test_2_map_and_browse(self):
        res = self.map(self.fxw)
        for key in ["root", "size", "files", "dirs", "tookMs"]:
            self.assertIn(key, res)
        self.assertEqual(res["root"], self.fxw)
        self.assertIs(res["fast"], False)

        many = self.node(self.fxw + "\\many")
        self.assertEqual(len(many["children"]), 300)
        self.assertTrue(all(c["kind"] == "dir" for c in many["children"]))
        files = self.node(self.fxw + "\\files")["children"]
        self.assertEqual(sum(1 for c in files if c["kind"] == "file"), 40)
        self.assertEqual([c["name"] for c in files if c["kind"] == "other"], ["1 smaller files"])
        status, _, body = self.api("GET", "/api/space/node?path=" +
                                   (self.fxw + "\\empty").replace("\\", "%5C"))
        self.assertEqual(status, 200)
        self.assertIn(b'"children":[]', body)
        self.assertEqual(self.node()["crumbs"], [{"name": self.fxw, "path": self.fxw}])

    def test_3_second_map_compares(self):
        time.sleep(1.1)  # snapshot ids are whole seconds
        self.map(self.fxw)
        lists = self.ok("GET", "/api/space/lists")
        self.assertIsNotNone(lists["prev"])
        snaps = self.ok("GET", "/api/space/snapshots")
        self.assertEqual(len(snaps), 2)
        self.assertEqual(snaps[1]["id"], lists["prev"]["id"])
        cmp = self.ok("GET", "/api/space/compare?id=" + snaps[1]["id"])
        self.assertEqual(cmp["changes"], [])
        self.assertEqual(cmp["fromTotal"], cmp["toTotal"])
        self.assertEqual(self.refused("GET", "/api/space/compare?id=..%5Cx"), "snapshot not found")

    def test_4_delete_a_file(self):
        target = self.fxw + "\\files\\f40.bin"
        root_before = self.node()
        files_before = self.node(self.fxw + "\\files")
        reply = self.ok("POST", "/api/space/delete", {"paths": [target], "mode": "permanent"})
        done = self.finish(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertFalse(os.path.exists(os.path.join(self.fx, "files", "f40.bin")))
        root, files = self.node(), self.node(self.fxw + "\\files")
        shrink = files_before["size"] - files["size"]
        self.assertGreater(shrink, 0)
        self.assertEqual(root_before["size"] - root["size"], shrink)
        self.assertEqual(files["files"], files_before["files"] - 1)
        history = self.ok("GET", "/api/history")
        self.assertEqual(history[0]["module"], "space")
        self.assertEqual(history[0]["action"], "delete")

    def test_5_delete_refusals(self):
        outside = self.data.windows + "\\velmarind.log"
        self.assertEqual(self.refused("POST", "/api/space/delete", {"paths": [outside]}),
                         outside + " is not part of the current map")
        self.map("C:\\windows\\inf")
        error = self.refused("POST", "/api/space/delete",
                             {"paths": ["C:\\windows\\inf\\winebus.inf"]})
        self.assertEqual(error,
                         "refusing: C:\\windows\\inf\\winebus.inf is inside a Windows system location")
        self.assertTrue(os.path.exists(os.path.join(sb.prefix_dir(), "drive_c", "windows", "inf",
                                                    "winebus.inf")))

    def test_6_database_server_folder(self):
        settings = self.ok("POST", "/api/settings",
                           {"serverRoots": [self.stackw], "projectRoots": []})
        self.assertEqual(settings["serverRoots"], [self.stackw])
        reply = self.ok("POST", "/api/scan", {"module": "devservers"})
        done = self.finish(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        report = self.ok("GET", "/api/report?module=devservers")
        datadir = self.stackw + "\\mysql\\data"
        self.assertIn(datadir.lower(), [p["path"].lower() for p in report["protected"]])
        log = self.stackw + "\\apache\\logs\\error.log"
        items = [i for i in report["items"] if i["path"].lower() == log.lower()]
        self.assertEqual(len(items), 1, report["items"])
        self.assertIn("truncate", items[0]["actions"])

        reply = self.ok("POST", "/api/action", {"module": "devservers", "action": "truncate",
                                                "ids": [items[0]["id"]], "mode": "permanent"})
        done = self.finish(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(os.path.getsize(os.path.join(self.stack, "apache", "logs", "error.log")),
                         0)

        self.map(self.fxw)
        error = self.refused("POST", "/api/space/delete",
                             {"paths": [datadir + "\\ibdata1"], "mode": "permanent"})
        self.assertTrue(error.startswith("refusing: " + datadir + "\\ibdata1 overlaps a protected "
                                         "location (active MySQL datadir from "), error)
        self.assertTrue(os.path.exists(os.path.join(self.stack, "mysql", "data", "ibdata1")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-run", required=True)
    sb.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
