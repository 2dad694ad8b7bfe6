#!/usr/bin/env python3
"""Black-box tests of links, odd names and the undo hold: Velmarind.exe under
Wine, in a private copy of the test prefix whose drive V: is a scratch folder,
meets Unix symbolic links made from the Linux side (Wine shows one to a
folder as a reparse point of tag 0), names that Windows rewrites unless a
path is verbatim (CON, AUX.js, "trail.", "space "), attempts to delete what
the undo hold keeps, finders whose search root covers the whole drive with
its hold, and a previewed picture that is swapped for a link.

Usage: links_hold_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import secrets
import shutil
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402

MIB = 1024 * 1024
HOLD = "Velmarind Undo"


def sparse(path, size, head):
    """A file of size bytes that takes almost no disk: head, then a hole."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LinksAndHold(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        # V: is a folder of its own, so a search root can cover a whole drive
        # (and the drive's undo hold) without walking the prefix.
        cls.vdrive = os.path.join(os.path.dirname(cls.prefix), "vdrive")
        os.makedirs(cls.vdrive)
        os.symlink(cls.vdrive, os.path.join(cls.prefix, "dosdevices", "v:"))
        cls.serve(sb.DataFolder())

    ok = sb.json_api

    def setUp(self):
        # Each test works in a folder of its own on V:.
        name = "t-" + secrets.token_hex(4)
        self.fx = os.path.join(self.vdrive, name)
        self.fxw = "V:\\" + name
        os.makedirs(self.fx)

    def win(self, rel):
        return self.fxw + "\\" + rel.replace("/", "\\")

    def lin(self, rel):
        return os.path.join(self.fx, *rel.split("/"))

    def settings(self, **values):
        self.ok("POST", "/api/settings", values)

    def map(self, path):
        done = sb.run_job(self, "/api/space/scan", {"path": path}, timeout=240)
        self.assertEqual(done["job"]["state"], "done", done)

    def node(self, path):
        return self.ok("GET", "/api/space/node?path=" + urllib.parse.quote(path))

    def space_delete(self, paths):
        """The action result of a space-map deletion, or the refusal as
        {"refused": error} when the request itself is refused."""
        body = json.dumps({"paths": paths, "mode": "permanent"}).encode()
        status, _, reply = sb.raw_api(self, "POST", "/api/space/delete", body=body)
        if status != 200:
            return {"refused": json.loads(reply)["error"]}
        done = sb.finish(self, json.loads(reply)["jobId"], timeout=240)
        self.assertIn(done["job"]["state"], ("done", "failed"), done)
        return done.get("result") or {}

    def hold_file(self, rel):
        """Moves the fixture file rel into V:'s undo hold through the space
        map; returns the batch id and the held file's Linux path."""
        self.settings(undoDays=7)
        self.map(self.fxw)
        res = self.space_delete([self.win(rel)])
        self.assertIn("undo", res, res)
        held = os.path.join(self.vdrive, HOLD, res["undo"],
                            "0001-" + os.path.basename(self.lin(rel)))
        self.assertTrue(os.path.exists(held), res)
        return res["undo"], held

    # --- links ---------------------------------------------------------------

    def test_a_link_swapped_in_for_a_mapped_folder_leaves_its_target_alone(self):
        self.settings(undoDays=0)
        sb.write(self.lin("precious/a.txt"), b"keep a")
        sb.write(self.lin("precious/sub/b.txt"), b"keep b")
        sb.write(self.lin("victim/v.txt"), b"v")
        self.map(self.fxw)
        shutil.rmtree(self.lin("victim"))
        os.symlink(self.lin("precious"), self.lin("victim"))

        self.space_delete([self.win("victim")])
        self.assertEqual(read(self.lin("precious/a.txt")), b"keep a")
        self.assertEqual(read(self.lin("precious/sub/b.txt")), b"keep b")

    def links_in_a_cache(self):
        """A cache folder holding links to a folder and a file outside it,
        and a loop (cache/loop/up leads back to cache)."""
        sb.write(self.lin("keep/k.txt"), b"keep k")
        sb.write(self.lin("keepfile.txt"), b"keep f")
        sb.write(self.lin("cache/c.txt"), b"c")
        os.symlink(self.lin("keep"), self.lin("cache/dirlink"))
        os.symlink(self.lin("keepfile.txt"), self.lin("cache/filelink"))
        os.makedirs(self.lin("cache/loop"))
        os.symlink("..", self.lin("cache/loop/up"))

    def test_the_map_enters_no_link_and_no_loop(self):
        self.links_in_a_cache()
        self.map(self.fxw)
        cache = self.node(self.win("cache"))
        self.assertEqual(cache["dirs"], 1, cache)  # loop only
        self.assertEqual(self.node(self.win("cache/loop"))["children"], [])

    def test_links_inside_a_removed_folder_are_never_followed(self):
        self.settings(undoDays=0)
        sb.write(self.lin("cache/c.txt"), b"c")
        self.map(self.fxw)
        # The links appear after the map: the removal's own walk meets them.
        self.links_in_a_cache()
        res = self.space_delete([self.win("cache")])
        self.assertEqual(read(self.lin("keep/k.txt")), b"keep k", res)
        self.assertEqual(read(self.lin("keepfile.txt")), b"keep f", res)
        self.assertFalse(os.path.exists(self.lin("cache/c.txt")), res)

    # --- names Windows rewrites ---------------------------------------------

    def test_a_folder_of_device_names_and_trailing_dots_goes_whole(self):
        self.settings(undoDays=0)
        for name in ["CON", "AUX.js", "nul.txt", "COM1", "trail.", "space ", "dir. /in.txt"]:
            sb.write(self.lin("pkgcache/" + name), b"x" * 10)
        self.map(self.fxw)
        res = self.space_delete([self.win("pkgcache")])
        self.assertEqual(res.get("skipped"), 0, res)
        self.assertEqual(res.get("items"), 1, res)
        self.assertFalse(os.path.exists(self.lin("pkgcache")), res)

    # --- the undo hold ---------------------------------------------------------

    def test_undo_records_and_held_items_cannot_be_deleted(self):
        sb.write(self.lin("old.txt"), b"old bytes")
        batch, held = self.hold_file("old.txt")
        record = self.data.path(os.path.join("undo", batch + ".json"))
        self.assertTrue(os.path.exists(record))
        recordw = self.data.windows + "\\undo\\" + batch + ".json"
        batchw = "V:\\" + HOLD + "\\" + batch

        self.map(self.data.windows)
        first = self.space_delete([recordw])
        self.map(batchw)
        second = self.space_delete([batchw + "\\0001-old.txt"])
        self.map("V:\\" + HOLD)
        third = self.space_delete([batchw])
        for res in (first, second, third):
            text = res.get("refused") or " ".join(res.get("failed", []))
            self.assertIn("belongs to the undo hold", text, res)

        # The batch can still be put back: its record names the held file,
        # which is still in its place, and the undo centre restores it.
        with open(record, encoding="utf-8") as f:
            items = json.load(f)["items"]
        self.assertEqual([i["held"] for i in items], [batchw + "\\0001-old.txt"])
        self.assertEqual(read(held), b"old bytes")
        done = sb.run_job(self, "/api/undo/restore", {"id": batch}, timeout=240)
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["items"], 1, done)
        self.assertEqual(read(self.lin("old.txt")), b"old bytes")

    def in_hold(self, paths):
        return [p for p in paths if HOLD.lower() in p.lower()]

    def test_the_duplicate_finder_never_pairs_a_held_copy(self):
        photo = secrets.token_bytes(40000)
        sb.write(self.lin("photos/pic.jpg"), photo)
        sb.write(self.lin("photos/copy.jpg"), photo)
        pair = secrets.token_bytes(30000)
        sb.write(self.lin("photos/a.png"), pair)
        sb.write(self.lin("photos/b.png"), pair)
        self.hold_file("photos/copy.jpg")

        reply = self.ok("POST", "/api/duplicates/scan", {"roots": ["V:\\"], "minSizeKB": 1})
        done = sb.finish(self, reply["jobId"], timeout=240)
        self.assertEqual(done["job"]["state"], "done", done)
        dups = [i["path"] for i in self.ok("GET", "/api/report?module=duplicates")["items"]]
        self.assertEqual(self.in_hold(dups), [])
        self.assertNotIn(self.win("photos/pic.jpg"), dups)
        self.assertIn(self.win("photos/a.png"), dups)
        self.assertIn(self.win("photos/b.png"), dups)

    def test_the_dump_finder_never_lists_a_held_dump(self):
        sparse(self.lin("db/shop.sql"), 2 * MIB, b"-- shop\n")
        sparse(self.lin("db/shop (1).sql"), 2 * MIB, b"-- shop\n")
        self.hold_file("db/shop (1).sql")

        self.settings(undoDays=7, projectRoots=["V:\\"], dumpThresholdMB=1)
        dumps = {i["path"]: i for i in sb.scan_report(self, "dumps", timeout=240)["items"]}
        self.assertEqual(self.in_hold(dumps), [])
        self.assertEqual(dumps[self.win("db/shop.sql")]["category"], "Unique dumps")

    def test_the_model_finder_never_lists_a_held_model(self):
        sparse(self.lin("models/real.gguf"), 200 * MIB, b"GGUF real")
        sparse(self.lin("models/old.gguf"), 200 * MIB, b"GGUF old")
        self.hold_file("models/old.gguf")

        models = [i["path"] for i in sb.scan_report(self, "aimodels", timeout=240)["items"]]
        self.assertIn(self.win("models/real.gguf"), models)  # the drive was walked
        self.assertEqual(self.in_hold(models), [])

    # --- preview ---------------------------------------------------------------

    def test_preview_serves_only_the_picture_the_scan_saw(self):
        picture = b"\xff\xd8\xff\xe0" + secrets.token_bytes(30000)
        for name in ["keeper.jpg", "linked.jpg", "edited.jpg"]:
            sb.write(self.lin("dups/" + name), picture)
        reply = self.ok("POST", "/api/duplicates/scan", {"roots": [self.win("dups")],
                                                         "minSizeKB": 1})
        self.assertEqual(sb.finish(self, reply["jobId"])["job"]["state"], "done")
        items = self.ok("GET", "/api/report?module=duplicates")["items"]
        ids = {os.path.basename(i["path"].replace("\\", "/")): i["id"] for i in items}
        self.assertEqual(sorted(ids), ["edited.jpg", "keeper.jpg", "linked.jpg"])

        def preview(name):
            status, _, body = sb.raw_api(self, "GET", "/api/preview?id=" + ids[name])
            return status, body

        # Every picture of the set is previewed while it is as scanned.
        for name in ids:
            self.assertEqual(preview(name), (200, picture), name)
        os.remove(self.lin("dups/linked.jpg"))
        os.symlink(self.data.path("instance.json"), self.lin("dups/linked.jpg"))
        sb.write(self.lin("dups/edited.jpg"), picture[:-1] + b"!")
        later = os.stat(self.lin("dups/keeper.jpg")).st_mtime + 60
        os.utime(self.lin("dups/edited.jpg"), (later, later))

        self.assertEqual(preview("linked.jpg")[0], 404)
        self.assertEqual(preview("edited.jpg")[0], 404)
        self.assertEqual(preview("keeper.jpg"), (200, picture))


if __name__ == "__main__":
    sb.main()
