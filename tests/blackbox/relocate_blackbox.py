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
        # The task list is the fake program, with a script each test sets.
        drive_c = os.path.join(cls.prefix, "drive_c")
        system32 = os.path.join(drive_c, "windows", "system32")
        shutil.copy(os.path.join(drive_c, "vq-fakes", "fake.exe"),
                    os.path.join(system32, "tasklist.exe"))
        cls.tasklist = os.path.join(system32, "tasklist.fake")
        # Wine would start its own tasklist.exe in place of the file there.
        os.environ["WINEDLLOVERRIDES"] = "tasklist.exe=n"
        # A Steam installation with its own library and one on V:, listed
        # twice in different case.
        cls.steam = os.path.join(drive_c, "vq-steam")
        write(os.path.join(cls.steam, "config", "libraryfolders.vdf"),
              b'"libraryfolders"\n{\n "1" { "path" "V:\\\\SteamLib" }\n'
              b' "2" { "path" "v:\\\\steamlib" }\n}\n')
        os.makedirs(os.path.join(cls.steam, "steamapps", "common"))
        os.makedirs(os.path.join(cls.vdrive, "SteamLib", "steamapps", "common"))
        os.environ["VELMARIND_STEAM_ROOT"] = "C:\\vq-steam"
        cls.running()
        cls.serve(sb.DataFolder())

    @classmethod
    def running(cls, *names):
        with open(cls.tasklist, "w") as f:
            for n in ("explorer.exe",) + names:
                f.write('out "%s","42","Console","1","1,000 K"\\r\\n\n' % n)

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

    def wait_current(self, job, rel):
        """The job's view once it copies rel (or stops running)."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            view = self.json_api("GET", "/api/job?id=" + job)["job"]
            if view["state"] != "running" or view.get("current") == rel:
                break
            time.sleep(0.05)
        self.assertEqual(view.get("current"), rel, view)
        return view

    def fresh_models(self):
        """An empty model store and no copy of it on V:."""
        models = os.path.join(self.home, ".ollama", "models")
        shutil.rmtree(models, ignore_errors=True)
        shutil.rmtree(os.path.join(self.vdrive, "Ollama"), ignore_errors=True)
        return models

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

    def test_link_on_the_way_is_not_followed(self):
        # V:\Users is a link elsewhere: the copy would land behind it.
        self.fill()
        elsewhere = os.path.join(os.path.dirname(self.prefix), "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        os.symlink(elsewhere, os.path.join(self.vdrive, "Users"))
        try:
            docs = self.item(self.scan("relocate"), "Documents")
            done = self.finish(self.move(docs, target="V:\\"))
        finally:
            os.unlink(os.path.join(self.vdrive, "Users"))
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertEqual(done["job"]["error"],
                         "V:\\Users is a link or junction; Velmarind does not move a folder "
                         "through one")
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(read(os.path.join(self.docs, "a.txt")), b"alpha")

    def test_file_that_grows_while_copying(self):
        # The big file is copied first; the small one grows meanwhile.
        sparse(os.path.join(self.docs, "a-big.bin"), 400 * MIB)
        grows = write(os.path.join(self.docs, "z.txt"), b"small")
        docs = self.item(self.scan("relocate"), "Documents")
        job = self.move(docs, target="V:\\")
        self.wait_current(job, "a-big.bin")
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

    def test_model_store_moves_and_moves_back(self):
        models = os.path.join(self.home, ".ollama", "models")
        shutil.rmtree(models, ignore_errors=True)
        shutil.rmtree(os.path.join(self.vdrive, "Ollama"), ignore_errors=True)
        write(os.path.join(models, "a.txt"), b"first")
        sparse(os.path.join(models, "blobs", "big"), 300 * MIB)
        # 99 MiB of Hugging Face cache is not listed.
        sparse(os.path.join(self.home, ".cache", "huggingface", "model.bin"), 99 * MIB)
        report = self.scan("relocate")
        self.assertFalse([i for i in report["items"] if i["title"] == "Hugging Face cache"])
        item = self.item(report, "Ollama models")
        self.assertEqual(item["actions"], ["move"])
        self.assertEqual(item["meta"]["sub"], "Ollama\\models")
        # a.txt is copied first; it is edited while the big file is copied,
        # so the old copy is newer than the new one and must stay.
        job = self.move(item, target="V:\\")
        self.wait_current(job, "blobs\\big")
        write(os.path.join(models, "a.txt"), b"FIRST")
        done = self.finish(job, timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        result = done["result"]
        moved_w = "V:\\Ollama\\models"
        self.assertTrue(result["messages"][0].startswith(
            "Ollama models now live at %s (OLLAMA_MODELS=%s). Apps started from now on use the "
            "new place. 1 file(s) changed after they were copied and were kept in " %
            (moved_w, moved_w)), result)
        self.assertEqual(len(result["failed"]), 1)
        self.assertIn("a.txt \u2014 changed after it was copied", result["failed"][0])
        self.assertEqual(read(os.path.join(models, "a.txt")), b"FIRST")
        self.assertFalse(os.path.exists(os.path.join(models, "blobs")))
        self.assertEqual(read(os.path.join(self.vdrive, "Ollama", "models", "a.txt")), b"first")
        self.assertEqual(os.path.getsize(os.path.join(self.vdrive, "Ollama", "models", "blobs",
                                                      "big")), 300 * MIB)

        # The variable now names the new place; moving back removes it.
        item = self.item(self.scan("relocate"), "Ollama models")
        self.assertEqual(item["path"], moved_w)
        self.assertEqual(item["actions"], ["move", "move-back"])
        os.remove(os.path.join(models, "a.txt"))
        done = self.finish(self.move(item, action="move-back"), timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertIn("(OLLAMA_MODELS=not set)", done["result"]["messages"][0])
        self.assertEqual(read(os.path.join(models, "a.txt")), b"first")
        self.assertFalse(os.path.exists(os.path.join(self.vdrive, "Ollama", "models")))
        item = self.item(self.scan("relocate"), "Ollama models")
        self.assertEqual(item["actions"], ["move"])

    def test_failed_move_keeps_what_another_program_wrote(self):
        # While the big file is copied, another program writes the file the
        # move would copy next: the copy fails on it, and the rollback takes
        # only what the move itself wrote.
        models = self.fresh_models()
        sparse(os.path.join(models, "a-big.bin"), 400 * MIB)
        write(os.path.join(models, "z.txt"), b"ours")
        item = self.item(self.scan("relocate"), "Ollama models")
        job = self.move(item, target="V:\\")
        self.wait_current(job, "a-big.bin")
        moved = os.path.join(self.vdrive, "Ollama", "models")
        theirs = write(os.path.join(moved, "z.txt"), b"theirs")
        done = self.finish(job, timeout=300)
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertTrue(done["job"]["error"].endswith(
            ". Nothing was moved; Ollama models is unchanged"), done)
        self.assertEqual(read(theirs), b"theirs")
        self.assertEqual(os.listdir(moved), ["z.txt"])
        self.assertEqual(read(os.path.join(models, "z.txt")), b"ours")
        self.assertEqual(os.path.getsize(os.path.join(models, "a-big.bin")), 400 * MIB)

    def test_names_windows_would_rewrite_move_as_they_are(self):
        # Names that Windows trims ("notes.", "trail ") or reads as devices
        # ("nul", "aux.txt") unless they are given in the verbatim form.
        models = self.fresh_models()
        sparse(os.path.join(models, "blobs", "big"), 120 * MIB)
        names = {"notes.": b"dot", "trail ": b"blank", "nul": b"device", "aux.txt": b"aux"}
        for name, data in names.items():
            write(os.path.join(models, name), data)
        item = self.item(self.scan("relocate"), "Ollama models")
        self.assertEqual(item["files"], 5)
        done = self.finish(self.move(item, target="V:\\"), timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertNotIn("failed", done["result"])
        moved = os.path.join(self.vdrive, "Ollama", "models")
        self.assertEqual(sorted(os.listdir(moved)), sorted(["blobs"] + list(names)))
        for name, data in names.items():
            self.assertEqual(read(os.path.join(moved, name)), data, name)
        self.assertFalse(os.path.exists(models))

        # And back again, under the same names.
        item = self.item(self.scan("relocate"), "Ollama models")
        done = self.finish(self.move(item, action="move-back"), timeout=300)
        self.assertEqual(done["job"]["state"], "done", done)
        for name, data in names.items():
            self.assertEqual(read(os.path.join(models, name)), data, name)
        self.assertFalse(os.path.exists(moved))

    def history_entry(self, action, timeout=120):
        """The newest action-history entry of action, once there is one (an
        empty history is null)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in self.json_api("GET", "/api/history") or []:
                if entry["action"] == action:
                    return entry
            time.sleep(0.2)
        self.fail("no %r entry in the history" % action)

    def test_cut_off_move_is_taken_back_at_the_next_start(self):
        # The program ends in the middle of a game's copy (as at a crash or
        # a power cut); the next start removes the partial copy, which
        # would block every new try, and the move then goes through.
        apps = os.path.join(self.steam, "steamapps")
        manifest = write(os.path.join(apps, "appmanifest_20.acf"),
                         b'"AppState"\n{\n "appid" "20"\n "name" "Game 20"\n'
                         b' "installdir" "Twenty"\n "SizeOnDisk" "419430400"\n}\n')
        game = os.path.join(apps, "common", "Twenty")
        sparse(os.path.join(game, "a-big.bin"), 400 * MIB)
        write(os.path.join(game, "game.exe"), b"MZ20")
        library = os.path.join(self.vdrive, "SteamLib", "steamapps")
        moved = os.path.join(library, "common", "Twenty")
        try:
            item = self.item(self.scan("relocate"), "Game 20 (Steam)")
            self.wait_current(self.move(item, target="V:\\SteamLib"), "a-big.bin")
            self.prog.kill()
            self.assertTrue(os.path.exists(os.path.join(moved, "a-big.bin")))
            self.serve(self.data)
            entry = self.history_entry("recover")
            self.assertEqual(entry["module"], "relocate")
            self.assertEqual(entry["summary"],
                             "Move folders \u2014 The move of Game 20 (Steam) to "
                             "V:\\SteamLib\\steamapps\\common\\Twenty was cut off; the "
                             "partial copy there was removed and Game 20 (Steam) is unchanged.")
            self.assertFalse(os.path.exists(moved))
            self.assertEqual(os.path.getsize(os.path.join(game, "a-big.bin")), 400 * MIB)
            self.assertEqual(read(manifest)[:10], b'"AppState"')

            item = self.item(self.scan("relocate"), "Game 20 (Steam)")
            done = self.finish(self.move(item, target="V:\\SteamLib"), timeout=300)
            self.assertEqual(done["job"]["state"], "done", done)
            self.assertEqual(os.path.getsize(os.path.join(moved, "a-big.bin")), 400 * MIB)
            self.assertEqual(read(os.path.join(moved, "game.exe")), b"MZ20")
            self.assertFalse(os.path.exists(game))
        finally:
            for path in (manifest, os.path.join(library, "appmanifest_20.acf")):
                if os.path.exists(path):
                    os.remove(path)
            shutil.rmtree(game, ignore_errors=True)
            shutil.rmtree(moved, ignore_errors=True)

    def test_running_model_server_refuses_the_move(self):
        models = os.path.join(self.home, ".ollama", "models")
        shutil.rmtree(models, ignore_errors=True)
        sparse(os.path.join(models, "blobs", "big"), 120 * MIB)
        self.running("Ollama App.exe")
        try:
            item = self.item(self.scan("relocate"), "Ollama models")
            self.assertEqual(item["meta"]["running"], "Ollama App.exe")
            done = self.finish(self.move(item, target="V:\\"))
        finally:
            self.running()
        self.assertEqual(done["job"]["error"],
                         "Ollama models is running (Ollama App.exe). Close it and try again")
        self.assertFalse(os.path.exists(os.path.join(self.vdrive, "Ollama", "models")))
        shutil.rmtree(models, ignore_errors=True)

    def test_steam_game_moves_with_its_manifest(self):
        apps = os.path.join(self.steam, "steamapps")
        for gid, folder in (("10", "Ten"), ("11", "..")):
            write(os.path.join(apps, "appmanifest_%s.acf" % gid),
                  b'"AppState"\n{\n "appid" "%s"\n "name" "Game %s"\n "installdir" "%s"\n'
                  b' "SizeOnDisk" "314572800"\n}\n' % (gid.encode(), gid.encode(),
                                                       folder.encode()))
        write(os.path.join(apps, "common", "Ten", "game.exe"), b"MZ10")
        report = self.scan("relocate")
        games = [i for i in report["items"] + report["protected"] if i["title"].endswith("(Steam)")]
        self.assertEqual([g["title"] for g in games], ["Game 10 (Steam)"])
        game = games[0]
        self.assertEqual(game["meta"]["libraries"], "C:\\vq-steam|V:\\SteamLib")
        done = self.finish(self.move(game, target="V:\\SteamLib"))
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["messages"],
                         ["Game 10 (Steam) now lives in V:\\SteamLib. Start Steam; it finds the "
                          "game in the new library."])
        lib = os.path.join(self.vdrive, "SteamLib", "steamapps")
        self.assertEqual(read(os.path.join(lib, "common", "Ten", "game.exe")), b"MZ10")
        self.assertTrue(os.path.exists(os.path.join(lib, "appmanifest_10.acf")))
        self.assertFalse(os.path.exists(os.path.join(apps, "appmanifest_10.acf")))
        self.assertFalse(os.path.exists(os.path.join(apps, "common", "Ten")))

    def test_settings_page_names(self):
        status, _, reply = self.raw_api("POST", "/api/move/open", body=b'{"what": "x"}')
        self.assertEqual(status, 400, reply)
        self.assertIn(b"unknown settings page", reply)


if __name__ == "__main__":
    sb.main()
