#!/usr/bin/env python3
"""Black-box test of the file index: Velmarind.exe indexes drive C: of a
private copy of the test prefix (the prefix's only drive) with a fixture of
many folders on it, is cancelled in the middle and resumes, finds every
fixture file once, answers a pasted page of text as its first 32 words (in
search and in the Library), never indexes its own data folder, keeps its
index across a restart, sets a damaged index file aside and builds again,
and deletes the index on request. The download
origins follow the index: the not-ready reply without one, the index's build
time with it (Wine keeps no download notes, so no website is ever named).

Usage: search_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import time
import urllib.parse

import server_blackbox as sb

FOLDERS = 60
FILES = 1500


class FileIndex(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        drive = os.path.join(cls.prefix, "drive_c")
        # Each folder directly on C: is a chunk of the walk of its own.
        for f in range(FOLDERS):
            folder = os.path.join(drive, "vqidx-%02d" % f)
            os.makedirs(folder)
            for i in range(FILES):
                open(os.path.join(folder, "file-%04d.dat" % i), "wb").close()
            with open(os.path.join(folder, "needle-%02d.txt" % f), "wb") as out:
                out.write(b"x" * (f + 1))
        cls.serve(sb.DataFolder())

    api = sb.json_api

    def search(self, query):
        return self.api("GET", "/api/search?" + query)

    def assert_origins_not_ready(self):
        status, _, body = self.raw_api("GET", "/api/origins")
        self.assertEqual((status, body),
                         (200, b'{"ready":false,"sites":[],"unknown":{"count":0,"size":0},"scanned":0}\n'))

    def restart(self):
        self.prog.kill()
        data = self.data
        self.serve(data)

    def build(self):
        return self.run_job("/api/search/build", {}, timeout=300)

    def needles(self):
        found = self.search("q=needle-&sort=name")
        paths = [r["path"] for r in found["results"]]
        return found, paths

    def test_1_cancelled_build_resumes_and_finds_each_file_once(self):
        self.assertEqual(self.search("q=needle"), {"indexed": False})
        self.assert_origins_not_ready()

        started = self.api("POST", "/api/search/build", {})
        status, _, body = self.raw_api("POST", "/api/search/build", b"{}")
        self.assertEqual(status, 400)
        self.assertEqual(json.loads(body), {"error": "the index is already being built"})

        # Cancelled once the walk is well inside the fixture's chunks, which
        # are the last ones on C:.
        job_id = started["jobId"]
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            job = self.api("GET", "/api/job?id=" + job_id)["job"]
            stats = job.get("stats", {})
            if job["state"] != "running" or stats.get("chunk", 0) >= stats.get("chunks", 1 << 30) - FOLDERS + 10:
                break
            time.sleep(0.02)
        self.assertEqual(job["title"], "Indexing your files")
        self.api("POST", "/api/job/cancel", {"id": job_id})
        ended = self.finish(job_id)
        self.assertEqual(ended["job"]["state"], "cancelled",
                         "the build ended before it could be cancelled: %s" % ended)
        with open(self.data.path(os.path.join("search", "index.partial.json"))) as f:
            partial = json.load(f)
        self.assertGreater(partial["entries"], 0)
        self.assertEqual(self.search("q=needle"), {"indexed": False})

        done = self.build()
        self.assertEqual(done["job"]["title"], "Resuming the file index")
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["stats"]["resumed"], partial["entries"])
        self.assertNotIn("skipped", done["result"])
        self.assertFalse(os.path.exists(self.data.path(os.path.join("search", "index.partial.json"))))

        found, paths = self.needles()
        self.assertEqual(found["total"], FOLDERS)
        self.assertEqual(paths, ["C:\\vqidx-%02d\\needle-%02d.txt" % (f, f) for f in range(FOLDERS)])
        # The fixed drives in letter order (other tests may map more than C:).
        self.assertEqual(found["roots"][0], "C:\\")
        self.assertEqual(found["roots"], sorted(set(found["roots"])))
        self.assertEqual(found["entries"], done["result"]["entries"])
        same_name = self.search("q=file-0007.dat")
        self.assertEqual(same_name["total"], FOLDERS)
        self.assertEqual(len({r["path"] for r in same_name["results"]}), FOLDERS)
        biggest = self.search("q=needle-&sort=size")["results"][0]
        self.assertEqual((biggest["name"], biggest["size"], biggest["kind"]),
                         ("needle-%02d.txt" % (FOLDERS - 1), FOLDERS, "doc"))
        # The Windows folder is never indexed.
        self.assertEqual(self.search("q=kernel32.dll")["total"], 0)
        origins = self.api("GET", "/api/origins")
        self.assertEqual((origins["ready"], origins["built"], origins["sites"], origins.get("partial")),
                         (True, found["built"], [], None))

    def test_1b_a_pasted_page_answers_as_its_first_32_words(self):
        # 32 different pieces of every needle's name, "needle-" first (the
        # word that scores), then about 40 KB of words no name holds, the
        # first word repeated in front: only the 32 pieces count.
        pieces = []
        for text in ("needle-", ".txt"):
            for n in range(len(text), 0, -1):
                pieces += [text[i:i + n] for i in range(len(text) - n + 1)]
        pieces = list(dict.fromkeys(pieces))[:32]
        self.assertEqual(pieces[0], "needle-")
        filler = " ".join("nowhere%05d" % i for i in range(3400))
        page = "needle- " * 300 + " ".join(pieces) + " " + filler
        self.assertGreater(len(page), 40000)
        capped = " ".join(pieces)
        for route, keys in (("/api/search?q=", ("results", "total")),
                            ("/api/library?q=", ("items", "total"))):
            got = self.api("GET", route + urllib.parse.quote(page))
            want = self.api("GET", route + urllib.parse.quote(capped))
            self.assertEqual([got[k] for k in keys], [want[k] for k in keys], route)
            self.assertEqual(got["total"], FOLDERS, route)

    def test_1c_the_data_folder_is_never_indexed(self):
        # The program's data folder lies on C: here, with its log, settings
        # and "instance.json", which holds the session token.
        self.assertTrue(os.path.exists(self.data.path("instance.json")))
        name = os.path.basename(self.data.linux)
        for word in (name, "instance.json", "velmarind.log"):
            found = self.search("q=" + urllib.parse.quote(word))
            self.assertEqual([r["path"] for r in found["results"] if name in r["path"]], [], word)
            listed = self.api("GET", "/api/library?q=" + urllib.parse.quote(word))
            self.assertEqual([f["path"] for f in listed["items"] if name in f["path"]], [], word)
        inside = self.search("q=" + urllib.parse.quote(self.data.windows + "\\"))
        self.assertEqual(inside["total"], 0)

    def test_2_index_survives_a_restart_and_a_damaged_file_is_rebuilt(self):
        before, paths = self.needles()
        self.restart()
        after, again = self.needles()
        self.assertEqual(again, paths)
        self.assertEqual(after["built"], before["built"])
        self.assertEqual(after["entries"], before["entries"])

        index = self.data.path(os.path.join("search", "index.gob.gz"))
        self.prog.kill()
        with open(index, "r+b") as f:
            f.truncate(os.path.getsize(index) // 2)
        self.restart()
        self.assertEqual(self.search("q=needle"), {"indexed": False})
        # Set aside once, not read again at every try.
        self.assertFalse(os.path.exists(index))
        self.assertTrue(os.path.exists(index + ".damaged"))
        self.assertEqual(self.search("q=needle"), {"indexed": False})
        done = self.build()
        self.assertEqual(done["job"]["title"], "Indexing your files")
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(self.needles()[0]["total"], FOLDERS)

    def test_3_clear_deletes_the_index(self):
        self.assertEqual(self.api("POST", "/api/search/clear", {}), {"ok": True})
        self.assertEqual(self.search("q=needle"), {"indexed": False})
        self.assertFalse(os.path.exists(self.data.path(os.path.join("search", "index.gob.gz"))))
        self.assert_origins_not_ready()


if __name__ == "__main__":
    sb.main()
