#!/usr/bin/env python3
"""Black-box test of the live file index: Velmarind.exe indexes drive C: of a
private copy of the test prefix, watches it, and keeps the index current as
files and folders directly on C: are made, rewritten, renamed and removed,
and keeps those changes across a quit and a crash.

Wine reports changes in the watched root and in folders made after the watch
started, and misses those inside folders that existed before: the folders
removed here hold files the watcher never reports, so only the index's own
rule (a removed folder takes its contents along) can hide them.

Usage: live_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import shutil
import time

import server_blackbox as sb

# How long a change may take to show before the test gives up (the task
# applies changes every 2 s; a loaded machine stretches that).
PATIENCE = 60


class LiveIndex(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        cls.drive = os.path.join(cls.prefix, "drive_c")
        for rel, data in [("vqlive-old/keep.txt", b"k"), ("vqlive-old/lost.txt", b"l"),
                          ("vqlive-old/Deep/deeper.txt", b"d"), ("vqlive-again/a.txt", b"a"),
                          ("vqlive-again/b.txt", b"b"), ("vqlive-ren.txt", b"r")]:
            cls.write(rel, data)
        cls.serve(sb.DataFolder())

    @classmethod
    def write(cls, rel, data):
        path = os.path.join(cls.drive, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    api = sb.json_api

    def hits(self, name):
        """(path, size) of every hit of the name word."""
        found = self.api("GET", "/api/search?q=" + name)
        return sorted((r["path"], r["size"]) for r in found.get("results", []))

    def wait(self, what, test):
        start = time.monotonic()
        while time.monotonic() - start < PATIENCE:
            got = test()
            if got:
                return time.monotonic() - start
            time.sleep(0.1)
        self.fail("%s did not happen within %d s" % (what, PATIENCE))

    def live(self):
        return self.api("GET", "/api/library/live")

    def test_1_watching_starts_with_the_index(self):
        done = self.run_job("/api/search/build", {}, timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        self.wait("watching", lambda: self.live()["on"])
        self.assertEqual(self.live(), {"on": True})
        self.assertEqual(self.hits("deeper.txt"), [("C:\\vqlive-old\\Deep\\deeper.txt", 1)])

    def test_2_a_new_file_is_found_and_a_rewrite_updates_it(self):
        self.write("vqlive-new.txt", b"12345")
        took = self.wait("the new file", lambda: self.hits("vqlive-new") == [("C:\\vqlive-new.txt", 5)])
        print("new file found after %.1f s" % took)
        self.write("vqlive-new.txt", b"123456789")
        self.wait("the rewrite", lambda: self.hits("vqlive-new") == [("C:\\vqlive-new.txt", 9)])
        self.assertIn("last", self.live())

    def test_3_a_removed_folder_takes_its_contents_in_the_same_batch(self):
        shutil.rmtree(os.path.join(self.drive, "vqlive-old"))
        self.wait("the folder's removal", lambda: self.hits("vqlive-old") == [])
        for name in ["keep.txt", "lost.txt", "deeper.txt", "Deep"]:
            self.assertEqual([h for h in self.hits(name) if "vqlive-old" in h[0]], [], name)

    def test_4_a_rename_leaves_one_entry_under_the_new_name(self):
        os.rename(os.path.join(self.drive, "vqlive-ren.txt"),
                  os.path.join(self.drive, "vqlive-ren2.txt"))
        self.wait("the new name", lambda: self.hits("vqlive-ren2") == [("C:\\vqlive-ren2.txt", 1)])
        self.assertEqual(self.hits("vqlive-ren"), [("C:\\vqlive-ren2.txt", 1)])

    def test_5_a_folder_made_again_brings_back_what_it_holds_once(self):
        shutil.rmtree(os.path.join(self.drive, "vqlive-again"))
        self.wait("the removal", lambda: self.hits("vqlive-again") == [])
        self.write("vqlive-again/a.txt", b"again")
        self.write("vqlive-again/c.txt", b"c")
        self.wait("the folder again", lambda: self.hits("vqlive-again") == [("C:\\vqlive-again", 0)])
        inside = lambda name: [h for h in self.hits(name) if h[0].startswith("C:\\vqlive-again\\")]
        self.wait("its files", lambda: inside("c.txt"))
        self.assertEqual(inside("a.txt"), [("C:\\vqlive-again\\a.txt", 5)])
        self.assertEqual(inside("b.txt"), [])

    def test_6_temporary_names_and_the_data_folder_never_enter(self):
        self.write("vqlive-x.TMP", b"t")
        self.write("~$vqlive.docx", b"o")
        with open(self.data.path("vqlive-data.txt"), "wb") as f:
            f.write(b"mine")
        self.write("vqlive-marker.txt", b"m")
        self.wait("the marker", lambda: self.hits("vqlive-marker"))
        for name in ["vqlive-x", "~$vqlive", "vqlive-data"]:
            self.assertEqual(self.hits(name), [], name)

    def test_7_changes_not_yet_saved_are_written_when_the_program_quits(self):
        # The second batch comes seconds after the first, which wrote the
        # file if it was due: only the end of the program writes the second.
        self.write("vqlive-saved1.txt", b"1")
        self.wait("the first file", lambda: self.hits("vqlive-saved1"))
        self.write("vqlive-saved2.txt", b"22")
        self.wait("the second file", lambda: self.hits("vqlive-saved2"))
        self.api("POST", "/api/quit", {})
        self.prog.proc.wait(timeout=60)
        self.prog.kill()
        self.serve(self.data)
        self.assertEqual(self.hits("vqlive-saved2"), [("C:\\vqlive-saved2.txt", 2)])
        self.wait("watching again", lambda: self.live()["on"])

    def test_7b_changes_survive_a_crash(self):
        # Seconds apart, well within a minute: the second reaches the disk
        # only through the change log.
        self.write("vqlive-crash1.txt", b"1")
        self.wait("the first file", lambda: self.hits("vqlive-crash1"))
        self.write("vqlive-crash2.txt", b"22")
        self.wait("the second file", lambda: self.hits("vqlive-crash2"))
        self.prog.kill()
        self.serve(self.data)
        self.assertEqual(self.hits("vqlive-crash2"), [("C:\\vqlive-crash2.txt", 2)])
        self.wait("watching again", lambda: self.live()["on"])

    def test_8_autoindex_off_stops_watching(self):
        settings = self.api("GET", "/api/settings")
        settings["autoIndex"] = False
        self.api("POST", "/api/settings", settings)
        took = self.wait("watching to stop", lambda: not self.live()["on"])
        print("watching stopped after %.1f s" % took)
        self.write("vqlive-off.txt", b"o")
        time.sleep(5)
        self.assertEqual(self.hits("vqlive-off"), [])


if __name__ == "__main__":
    sb.main()
