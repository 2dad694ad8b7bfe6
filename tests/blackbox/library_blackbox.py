#!/usr/bin/env python3
"""Black-box test of the Library: Velmarind.exe indexes drive C: of a private
copy of the test prefix with a fixture folder on it, and then lists, serves,
opens and removes the fixture's files through the Library's routes: among
them a document nested too deep for any recursive reader, names whose lower
case is shorter than they are, and files and folders swapped for links to
the data folder after the index saw them.

Usage: library_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import io
import json
import os
import shutil
import subprocess
import urllib.parse
import zipfile

import server_blackbox as sb

MIB = 1024 * 1024
FIXTURE = "vqlib"
ISTANBUL = "\u0130stanbul.jpg"
KELVIN = "\u212aelvin.txt"  # the Kelvin sign, whose lower case is the letter k
VIEWER = "vq-viewer"


def nested_docx(depth=20000):
    """A Word file of about 200 bytes whose text part nests depth elements."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("word/document.xml", "<a>" * depth)
    return out.getvalue()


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
            "docs/deep.docx": nested_docx(),
            "names/" + ISTANBUL: b"\xff\xd8\xff\xe0 not much of a photo",
            "names/" + KELVIN: b"kelvin",
            "swap/inner/secret.txt": b"what the index saw",
            "swap/note.txt": b"a note",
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
        cls.fake_viewer()
        cls.serve(sb.DataFolder())

    @classmethod
    def fake_viewer(cls):
        """Makes the fake program the app that opens JPEG files: it records
        the file it is asked to open."""
        folder = os.path.join(cls.prefix, "drive_c", VIEWER)
        os.makedirs(folder)
        shutil.copy(os.path.join(cls.prefix, "drive_c", "vq-fakes", "fake.exe"),
                    os.path.join(folder, "viewer.exe"))
        with open(os.path.join(folder, "viewer.fake"), "w", encoding="utf-8") as f:
            f.write("record C:\\%s\\opened.txt\n" % VIEWER)
        command = '"C:\\%s\\viewer.exe" "%%1"' % VIEWER
        for key, value in ((r"HKLM\Software\Classes\.jpg", "vqviewer"),
                           (r"HKLM\Software\Classes\vqviewer\shell\open\command", command)):
            subprocess.run([sb.ARGS.wine_run, "reg", "add", key, "/ve", "/d", value, "/f"], check=True,
                           capture_output=True)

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

    def test_6_a_deeply_nested_document_leaves_the_program_answering(self):
        # What the page asks for each file of Documents: its picture, and the
        # first lines of text and Office files.
        docs = self.listing("cat=doc&dir=" + q(self.win("docs")))["items"]
        self.assertIn("deep.docx", [f["name"] for f in docs])
        for f in docs:
            status, _, _ = self.raw_api("GET", "/api/library/thumb?size=256&path=" + q(f["path"]))
            self.assertIn(status, (200, 204), f["name"])
            if f.get("ext") in (".docx", ".txt"):
                status, _, _ = self.raw_api("GET", "/api/library/file?head=1&path=" + q(f["path"]))
                self.assertEqual(status, 200, f["name"])
        self.assertTrue(self.listing("")["ready"])
        self.assertIsNone(self.prog.proc.poll())

    def test_7_names_whose_lower_case_is_shorter(self):
        here = "dir=" + q(self.win(""))
        [photo] = self.listing(here + "&q=istanbul")["items"]
        [kelvin] = self.listing(here + "&q=elvin.txt")["items"]
        self.assertEqual([photo["name"], kelvin["name"]], [ISTANBUL, KELVIN])
        status, _, body = self.raw_api("GET", "/api/library/file?path=" + q(photo["path"]))
        self.assertEqual([status, body], [200, b"\xff\xd8\xff\xe0 not much of a photo"])
        status, _, body = self.raw_api("GET", "/api/library/file?head=1&path=" + q(kelvin["path"]))
        self.assertEqual([status, body], [200, b"kelvin"])
        status, _, _ = self.raw_api("GET", "/api/library/thumb?size=256&path=" + q(photo["path"]))
        self.assertIn(status, (200, 204))

        self.assertEqual(self.json_api("POST", "/api/library/open", {"path": photo["path"]}), {"ok": True})
        opened = os.path.join(self.prefix, "drive_c", VIEWER, "opened.txt")
        for _ in range(100):
            if os.path.exists(opened):
                break
            sb.time.sleep(0.1)
        with open(opened, encoding="utf-8") as f:
            self.assertIn(photo["path"], f.read().splitlines())

        paths = [photo["path"], kelvin["path"]]
        done = sb.run_job(self, "/api/library/delete", {"paths": paths, "mode": "permanent"})
        self.assertEqual(done["result"]["paths"], paths, done)
        self.assertEqual(os.listdir(os.path.join(self.root, "names")), [])
        self.assertEqual(self.listing(here + "&q=istanbul")["total"], 0)

    def test_8_links_swapped_in_after_the_build_are_refused(self):
        secret = sb.write(self.data.path("secret.txt"), b"SECRET")
        inner = os.path.join(self.root, "swap", "inner")
        os.rename(inner, inner + "-moved")
        os.symlink(self.data.linux, inner)
        note = os.path.join(self.root, "swap", "note.txt")
        os.remove(note)
        os.symlink(secret, note)
        for rel in ("swap\\inner\\secret.txt", "swap\\note.txt"):
            path = self.win(rel)
            for route in ("/api/library/file?path=", "/api/library/file?head=1&path=", "/api/library/thumb?path="):
                status, _, body = self.raw_api("GET", route + q(path))
                self.assertEqual(status, 404, (route, rel, body))
            self.assertEqual(self.refused("/api/library/open", {"path": path}), "file not found")
            for mode in ("permanent", "recycle"):
                self.assertEqual(self.refused("/api/library/delete", {"paths": [path], "mode": mode}),
                                 path + " is reached through a link now. Update the index and try again")
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"SECRET")

    def test_9_numeric_filters_out_of_range(self):
        here = "dir=" + q(self.win(""))
        everything = self.listing(here)["total"]
        self.assertGreater(everything, 0)
        cases = [
            ("minMB=8796093022208", 0),  # the first size whose bytes pass 64 bits
            ("minMB=99999999999999999999", 0),
            ("days=2147483647", everything),
            ("days=2147483647&older=1", 0),
            ("days=99999999999&older=1", 0),
        ]
        for query, total in cases:
            self.assertEqual(self.listing(here + "&" + query)["total"], total, query)


if __name__ == "__main__":
    sb.main()
