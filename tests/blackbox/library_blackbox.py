#!/usr/bin/env python3
"""Black-box test of the Library: Velmarind.exe indexes drive C: of a private
copy of the test prefix with a fixture folder on it, and then lists, serves,
opens and removes the fixture's files through the Library's routes.

Usage: library_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import urllib.parse
import zipfile

import server_blackbox as sb

MIB = 1024 * 1024
FIXTURE = "vqlib"


def q(path):
    return urllib.parse.quote(path, safe="")


class Library(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        cls.root = os.path.join(cls.prefix, "drive_c", FIXTURE)
        files = {
            "music/song.ogg": b"o", "music/tune.opus": b"o", "music/hit.mp3": b"m",
            "music/deep/more.wma": b"w",
            "photos/shot.png": b"\x89PNG\r\n\x1a\n" + b"\0" * 64,
            "media/clip.mp4": bytes(range(256)) * 20,
            "docs/pack.zip": b"PK",
            "docs/a.txt": b"first", "docs/b.txt": b"second", "docs/c.txt": b"third",
            "big/exact.bin": b"\0" * (100 * MIB),
            "big/under.bin": b"\0" * (100 * MIB - 1),
        }
        for rel, data in files.items():
            sb.write(os.path.join(cls.root, *rel.split("/")), data)
        with zipfile.ZipFile(os.path.join(cls.root, "docs", "letter.docx"), "w") as z:
            z.writestr("word/document.xml",
                       '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                       "<w:p><w:r><w:t>Dear reader</w:t></w:r></w:p></w:body></w:document>")
        for i in range(125):
            sb.write(os.path.join(cls.root, "many", "page-%03d.log" % i), b"l")
        os.makedirs(os.path.join(cls.root, "docs", "folder"))
        cls.serve(sb.DataFolder())

    def win(self, rel):
        return "C:\\" + FIXTURE + "\\" + rel.replace("/", "\\")

    def listing(self, query):
        return sb.json_api(self, "GET", "/api/library?" + query)

    def names(self, query):
        return sorted(f["name"] for f in self.listing(query)["items"])

    def test_1_listing_after_a_build(self):
        self.assertEqual(self.listing(""), {"items": [], "page": 0, "ready": False, "total": 0})
        done = sb.run_job(self, "/api/search/build", {}, timeout=400)
        self.assertEqual(done["job"]["state"], "done", done)

        here = "dir=" + q(self.win(""))
        self.assertEqual(self.names(here + "&cat=audio&sub=other"), ["more.wma", "song.ogg", "tune.opus"])
        self.assertEqual(self.names("dir=" + q(self.win("music\\deep"))), ["more.wma"])
        self.assertEqual(self.listing("dir=" + q("C:\\"))["total"], 0)
        self.assertEqual(self.names(here + "&minMB=100"), ["exact.bin"])
        # Paging past the end answers the last page.
        many = "dir=" + q(self.win("many"))
        last = self.listing(many + "&page=9")
        self.assertEqual([last["total"], last["page"], len(last["items"])], [125, 1, 5])
        reply = self.listing(here)
        self.assertEqual(sorted(reply), ["built", "entries", "items", "live", "page", "presets", "ready", "roots",
                                         "skipped", "subs", "summary", "total"])
        self.assertGreaterEqual(reply["presets"]["large"]["count"], 1)

    def test_2_thumbnails(self):
        shot = self.win("photos\\shot.png")
        status, _, body = sb.request(self.addr, "GET", "/api/library/thumb?path=" + q(shot) + "&size=256")
        self.assertEqual([status, body], [401, b"unauthorized\n"])
        status, _, body = self.raw_api("GET", "/api/library/thumb?path=" + q("C:\\windows\\win.ini"))
        self.assertEqual([status, body], [404, b"not in the library\n"])
        status, head, first = self.raw_api("GET", "/api/library/thumb?path=" + q(shot) + "&size=256")
        self.assertIn(status, (200, 204))
        self.assertEqual(head.get("cache-control"), "private, max-age=3600")
        status2, _, again = self.raw_api("GET", "/api/library/thumb?path=" + q(shot) + "&size=256")
        self.assertEqual([status2, again], [status, first])
        thumbs = os.listdir(self.data.path("thumbs"))
        self.assertEqual(len([t for t in thumbs if t.endswith(".jpg")]), 1, thumbs)

    def test_3_streams_and_heads(self):
        clip = self.win("media\\clip.mp4")
        status, head, body = self.raw_api("GET", "/api/library/file?path=" + q(clip), headers={"Range": "bytes=1000-"})
        self.assertEqual(status, 206)
        self.assertEqual(head["content-type"], "video/mp4")
        self.assertEqual(head["content-range"], "bytes 1000-5119/5120")
        self.assertEqual(body, (bytes(range(256)) * 20)[1000:])
        status, head, body = self.raw_api("HEAD", "/api/library/file?path=" + q(clip))
        self.assertEqual([status, head["content-length"], body], [200, "5120", b""])
        docx = self.win("docs\\letter.docx")
        status, _, body = self.raw_api("GET", "/api/library/file?path=" + q(docx))
        self.assertEqual([status, body], [404, b"not available\n"])
        status, head, body = self.raw_api("GET", "/api/library/file?head=1&path=" + q(docx))
        self.assertEqual([status, body], [200, b"Dear reader"])
        self.assertEqual(head["content-security-policy"], "sandbox; default-src 'none'")
        status, _, body = self.raw_api("GET", "/api/library/file?head=1&path=" + q(self.win("docs\\a.txt")))
        self.assertEqual([status, body], [200, b"first"])

    def refused(self, route, body):
        status, _, reply = self.raw_api("POST", route, json.dumps(body).encode())
        self.assertEqual(status, 400, reply)
        return json.loads(reply)["error"]

    def test_4_open_and_delete_refusals(self):
        self.assertEqual(self.refused("/api/library/open", {"path": self.win("docs\\pack.zip")}),
                         "Velmarind only opens documents, photos, videos and music")
        self.assertEqual(self.refused("/api/library/delete", {"paths": [self.win("docs\\a.txt")] * 2001}),
                         "select fewer than 2000 files at a time")
        folder = self.win("docs\\folder")
        paths = [self.win("docs\\a.txt"), self.win("docs\\b.txt"), folder]
        self.assertEqual(self.refused("/api/library/delete", {"paths": paths}),
                         folder + " is a folder. The Library removes files only")
        for name in ("a.txt", "b.txt"):
            self.assertTrue(os.path.exists(os.path.join(self.root, "docs", name)))

    def test_5_delete_forgets_what_it_removed(self):
        a, c = self.win("docs\\a.txt"), self.win("docs\\c.txt")
        done = sb.run_job(self, "/api/library/delete", {"paths": [a], "mode": "permanent"})
        self.assertEqual(done["job"]["kind"], "action:library:delete")
        self.assertEqual(done["result"]["paths"], [a])
        self.assertFalse(os.path.exists(os.path.join(self.root, "docs", "a.txt")))
        docs = self.names("dir=" + q(self.win("docs")) + "&q=.txt")
        self.assertEqual(docs, ["b.txt", "c.txt"])
        status, _, _ = self.raw_api("GET", "/api/library/file?head=1&path=" + q(a))
        self.assertEqual(status, 404)
        status, _, body = self.raw_api("GET", "/api/library/file?head=1&path=" + q(c))
        self.assertEqual([status, body], [200, b"third"])


if __name__ == "__main__":
    sb.main()
