#!/usr/bin/env python3
"""Black-box tests of moving folders to another drive: Velmarind.exe under
Wine, in a private copy of the test prefix whose drive V: is a scratch
folder next to it. Wine has no known-folder switch, so a user folder's move
ends with the copy removed again; app data, whose switch is an environment
value, moves and moves back for real.

Usage: relocate_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402

MIB = 1024 * 1024


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"head")
        f.truncate(size)
    return path


class Relocate(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.home = cls.make_prefix()
        cls.user = os.path.basename(cls.home)
        cls.vdrive = os.path.join(os.path.dirname(cls.prefix), "vdrive")
        os.makedirs(cls.vdrive)
        os.symlink(cls.vdrive, os.path.join(cls.prefix, "dosdevices", "v:"))
        cls.docs = os.path.join(cls.home, "Documents")
        cls.docs_w = "C:\\users\\%s\\Documents" % cls.user
        cls.serve(sb.DataFolder())

    def setUp(self):
        shutil.rmtree(self.docs, ignore_errors=True)
        shutil.rmtree(os.path.join(self.vdrive, "Users"), ignore_errors=True)
        os.makedirs(self.docs)

    def item(self, report, title):
        for it in report["items"] + report["protected"]:
            if it["title"] == title:
                return it
        self.fail("no item %r in %r" % (title, report))

    def move(self, item, action="move", target=None):
        body = {"module": "relocate", "action": action, "ids": [item["id"]],
                "mode": "permanent", "options": {"target": target} if target else {}}
        return self.json_api("POST", "/api/action", body)["jobId"]

    def fill(self):
        write(os.path.join(self.docs, "a.txt"), b"alpha")
        write(os.path.join(self.docs, "sub", "b.bin"), b"b" * 3000)
        write(os.path.join(self.docs, "sub", "c.txt"), b"")
        os.makedirs(os.path.join(self.docs, "empty"))

    def test_documents_copy_goes_again_when_windows_cannot_switch(self):
        self.fill()
        report = self.scan("relocate")
        roots = [t["root"] for t in report["extra"]["targets"]]
        self.assertIn("C:\\", roots)
        self.assertIn("V:\\", roots)
        docs = self.item(report, "Documents")
        self.assertEqual(docs["path"].lower(), self.docs_w.lower())
        self.assertEqual(docs["actions"], ["move"])
        self.assertEqual(docs["size"], 3005)
        self.assertEqual(docs["files"], 3)
        done = self.finish(self.move(docs, target="V:\\"))
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertEqual(done["job"]["error"],
                         "SHSetKnownFolderPath is not available. The copy was removed and "
                         "Documents is unchanged")
        self.assertFalse(os.path.exists(os.path.join(self.vdrive, "Users", self.user,
                                                     "Documents")))
        self.assertEqual(read(os.path.join(self.docs, "sub", "b.bin")), b"b" * 3000)
        self.assertTrue(os.path.isdir(os.path.join(self.docs, "empty")))

    def test_refusals_create_nothing(self):
        self.fill()
        docs = self.item(self.scan("relocate"), "Documents")
        for target, want in (("C:\\", "the folder is already on that drive"),
                             ("Q:\\", "choose a drive from the list")):
            with self.subTest(target=target):
                done = self.finish(self.move(docs, target=target))
                self.assertEqual(done["job"]["state"], "failed", done)
                self.assertEqual(done["job"]["error"], want)
                self.assertFalse(os.path.exists(os.path.join(self.vdrive, "Users")))
        # Move back from the default place: the item does not offer it.
        done = self.finish(self.move(docs, action="move-back"))
        self.assertNotEqual(done["job"]["state"], "done", done)
        self.assertFalse(os.path.exists(os.path.join(self.vdrive, "Users")))
        # A destination holding anything is never merged into.
        taken = write(os.path.join(self.vdrive, "Users", self.user, "Documents", "x.txt"), b"x")
        done = self.finish(self.move(docs, target="V:\\"))
        self.assertEqual(done["job"]["error"],
                         "V:\\Users\\%s\\Documents already exists and is not empty. Rename or "
                         "empty it first; Velmarind never merges or overwrites" % self.user)
        self.assertEqual(os.listdir(os.path.dirname(taken)), ["x.txt"])
        self.assertEqual(read(os.path.join(self.docs, "a.txt")), b"alpha")

    def test_file_that_grows_while_copying(self):
        # The big file is copied first; the small one grows meanwhile.
        sparse(os.path.join(self.docs, "a-big.bin"), 400 * MIB)
        grows = write(os.path.join(self.docs, "z.txt"), b"small")
        docs = self.item(self.scan("relocate"), "Documents")
        job = self.move(docs, target="V:\\")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            view = self.json_api("GET", "/api/job?id=" + job)["job"]
            if view["state"] != "running" or view.get("current") == "a-big.bin":
                break
            time.sleep(0.05)
        self.assertEqual(view.get("current"), "a-big.bin", view)
        with open(grows, "ab") as f:
            f.write(b" and then some")
        done = self.finish(job, timeout=300)
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertEqual(done["job"]["error"],
                         "%s\\z.txt changed size while copying. Nothing was moved; Documents is "
                         "unchanged" % docs["path"])
        self.assertFalse(os.path.exists(os.path.join(self.vdrive, "Users", self.user,
                                                     "Documents")))
        self.assertEqual(read(grows), b"small and then some")

    def test_settings_page_names(self):
        status, _, reply = self.raw_api("POST", "/api/move/open", body=b'{"what": "x"}')
        self.assertEqual(status, 400, reply)
        self.assertIn(b"unknown settings page", reply)


if __name__ == "__main__":
    sb.main()
