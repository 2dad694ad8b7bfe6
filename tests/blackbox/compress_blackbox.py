#!/usr/bin/env python3
"""Black-box test of folder compression's estimate and refusals: a fixture
folder on the prefix's C: drive is analysed through the "compress-analyze"
job; runs with an unknown algorithm and analyses of the Windows folder are
refused. (Wine has no transparent compression: the runs themselves are the
module tests', through the platform seam.)

Usage: compress_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os

import server_blackbox as sb


class Compression(sb.Served):
    @classmethod
    def setUpClass(cls):
        cls.fx = sb.DataFolder()
        for name in ("a.log", "b.dll", "c.xyz", "d.zip"):
            sb.write(cls.fx.path(name), os.urandom(100000))
        sb.write(cls.fx.path("s.txt"), os.urandom(8191))
        sb.write(cls.fx.path("desktop.ini"), b"[.ShellClassInfo]\r\n" * 1000)
        cls.serve(sb.DataFolder())

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.fx.remove()

    def analyse(self, path):
        return self.run_job("/api/compress/analyze", {"path": path})

    def test_analysis_of_the_fixture(self):
        done = self.analyse(self.fx.windows)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "compress-analyze")
        a = done["result"]
        self.assertEqual(
            {k: a[k] for k in ("folder", "supported", "files", "logical", "eligible",
                               "eligibleLogical", "alreadyCompressed", "skippedIncompressible",
                               "tooSmall", "warnings")},
            {"folder": self.fx.windows, "supported": True, "files": 5, "logical": 408191,
             "eligible": 3, "eligibleLogical": 300000, "alreadyCompressed": 0,
             "skippedIncompressible": 1, "tooSmall": 1, "warnings": None})
        self.assertEqual(sorted((r["ext"], r["files"], r["logical"], r["est"]) for r in a["byExt"]),
                         [(".dll", 1, 100000, 55000), (".log", 1, 100000, 22000),
                          (".xyz", 1, 100000, 65000)])
        # What the zip and the small file take on disk is left as it is.
        eligible_on_disk = sum(r["onDisk"] for r in a["byExt"])
        untouched = a["onDisk"] - eligible_on_disk
        self.assertEqual(a["estAfter"], 142000 + untouched)
        self.assertEqual(a["estSaving"], a["onDisk"] - a["estAfter"])
        self.assertGreaterEqual(a["onDisk"], 408191)
        self.assertEqual(a["fs"], "NTFS")

    def test_refusals(self):
        done = self.run_job("/api/compress/run",
                            {"path": self.fx.windows, "algo": "zstd", "decompress": False})
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertEqual(done["job"]["error"], 'unknown algorithm "zstd"')
        done = self.analyse("C:\\Windows\\System32")
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertEqual(done["job"]["error"],
                         "the Windows folder is managed by `compact /compactos`, not Velmarind")
        done = self.analyse("relative\\folder")
        self.assertEqual(done["job"]["error"], "choose an existing folder or drive")


if __name__ == "__main__":
    sb.main()
