#!/usr/bin/env python3
"""Black-box test of the PDF and photo tools: in a private copy of the prefix
the fake PowerShell answers the file dialog with the paths the test writes
into a file; the tools run as jobs on pictures and PDFs made here (a scan by
img2pdf, text pages by ps2pdf), and what they save is checked on Linux with
qpdf, pdfinfo and pdfimages.

Usage: tools_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import random
import struct
import subprocess
import zlib

import server_blackbox as sb


def png(path, w, h, seed):
    """A grey PNG of a smooth scene with noise, written by hand."""
    rnd = random.Random(seed)
    rows = b"".join(b"\0" + bytes(min(255, (x * 255 // w + y * 255 // h) // 2 + rnd.randrange(30))
                                  for x in range(w)) for y in range(h))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
    sb.write(path, data)
    return path


def text_pdf(path, pages):
    ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n" + "".join(
        "72 700 moveto (Report page %d) show showpage\n" % i for i in range(1, pages + 1))
    src = path + ".ps"
    with open(src, "w") as f:
        f.write(ps)
    subprocess.run(["ps2pdf", src, path], check=True)
    os.remove(src)


def pdfinfo_pages(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    return int(next(l.split()[1] for l in out.splitlines() if l.startswith("Pages:")))


def images(path):
    out = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout
    return [" ".join((f[3] + "x" + f[4], f[5], f[8])) for f in
            (line.split() for line in out.splitlines()[2:])]


class Tools(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.make_prefix()
        cls.fx = sb.DataFolder()
        cls.answer = cls.fx.windows + "\\answer.txt"
        cls.fake_file_dialog(cls.answer)
        pages = [png(cls.fx.path("page%d.png" % i), 600, 800, i) for i in range(4)]
        subprocess.run(["img2pdf", *pages, "-o", cls.fx.path("scan.pdf")], check=True)
        text_pdf(cls.fx.path("report.pdf"), 6)
        png(cls.fx.path("photo.png"), 1600, 1200, 9)
        cls.serve(sb.DataFolder())

    def win(self, name):
        return self.fx.windows + "\\" + name

    def pick(self, kind, names, multi=True):
        with open(self.fx.path("answer.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.win(n) for n in names))
        return self.json_api("POST", "/api/tools/pick", {"kind": kind, "multi": multi})["files"]

    def run_tool(self, body):
        return self.run_job("/api/tools/run", body, timeout=240)

    def test_1_pick_lists_usable_files_and_run_takes_only_those(self):
        files = self.pick("pdf", ["scan.pdf", "report.pdf", "missing.pdf"])
        self.assertEqual([(f["name"], f["pages"]) for f in files], [("scan.pdf", 4), ("report.pdf", 6)])
        status, _, body = self.raw_api("POST", "/api/tools/run",
                                       body=b'{"tool":"split","files":["C:\\\\elsewhere.pdf"],"pages":"1"}')
        self.assertEqual((status, body), (400, b'{"error":"choose the file with the Choose button first"}\n'))

    def test_2_compress_reencodes_the_scan(self):
        self.pick("pdf", ["scan.pdf"], multi=False)
        done = self.run_tool({"tool": "compress", "files": [self.win("scan.pdf")], "maxKB": 0})
        self.assertEqual(done["job"]["state"], "done", done)
        result = done["result"]
        self.assertEqual(result["name"], "scan (smaller).pdf")
        saved = self.fx.path("scan (smaller).pdf")
        self.assertEqual(os.path.getsize(saved), result["size"])
        self.assertLess(result["size"], result["before"] * 97 // 100)
        subprocess.run(["qpdf", "--check", saved], check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(pdfinfo_pages(saved), 4)
        self.assertEqual(images(saved), ["420x560 gray jpeg"] * 4)
        self.assertEqual(images(self.fx.path("scan.pdf")), ["600x800 gray image"] * 4)

    def test_3_split_saves_numbered_copies(self):
        self.pick("pdf", ["report.pdf"], multi=False)
        body = {"tool": "split", "files": [self.win("report.pdf")], "pages": "1 \u2013 3, 5"}
        names = [self.run_tool(body)["result"]["name"] for _ in range(2)]
        self.assertEqual(names, ["report (pages 1-3,5).pdf", "report (pages 1-3,5) 2.pdf"])
        for name in names:
            self.assertEqual(pdfinfo_pages(self.fx.path(name)), 4)
        text = subprocess.run(["pdftotext", "-f", "4", "-l", "4", self.fx.path(names[0]), "-"],
                              capture_output=True, text=True).stdout
        self.assertIn("Report page 5", text)

    def test_4_photo_fits_the_form(self):
        files = self.pick("image", ["photo.png"], multi=False)
        self.assertEqual((files[0]["w"], files[0]["h"]), (1600, 1200))
        done = self.run_tool({"tool": "photo", "files": [self.win("photo.png")], "width": 600,
                              "maxKB": 50, "minKB": 0, "dpi": 200})
        self.assertEqual(done["job"]["state"], "done", done)
        result = done["result"]
        self.assertEqual((result["w"], result["h"]), (600, 450))
        with open(result["path"].replace(self.fx.windows + "\\", self.fx.linux + "/"), "rb") as f:
            data = f.read()
        self.assertLessEqual(len(data), 50 * 1024)
        self.assertEqual(data[:20], b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x01\x00\xc8\x00\xc8\x00\x00")
        self.assertEqual(result["name"], "photo (%d KB).jpg" % ((len(data) + 1023) // 1024))


if __name__ == "__main__":
    sb.main()
