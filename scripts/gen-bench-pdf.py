#!/usr/bin/python3
"""Makes the PDF benchmark's files in a folder:
  parts/part_NNN.pdf  --parts files of --pages pages each, from four
                      producers in turn: Ghostscript's ps2pdf (text with
                      embedded fonts), qpdf's object streams over ps2pdf
                      output, img2pdf (JPEG photos) and hand-made classic files
  big1000.pdf         every page of the parts joined by qpdf (1,000 pages)
  big_<M>.pdf         for each M of --big-mb: hand-made pages of a 100 KB
                      picture and a content stream, M megabytes in all
  damaged_<M>.pdf     the first big file with its startxref pointing into
                      the table, so that a reader must rebuild it
"""

import argparse
import io
import os
import random
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "doctools"))
import pdfbuild as pb  # noqa: E402

rnd = random.Random(46)


def words(n):
    pool = ["statement", "account", "balance", "payment", "invoice", "total", "date",
            "reference", "amount", "transfer", "interest", "fee", "credit", "debit"]
    return " ".join(rnd.choice(pool) for _ in range(n))


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ps_text(path, pages, tag):
    lines = ["%!PS", "/Helvetica findfont 10 scalefont setfont"]
    for p in range(pages):
        for k in range(40):
            lines.append("50 %d moveto (%s %d.%d %s) show" % (760 - 17 * k, tag, p + 1, k, words(8)))
        lines.append("showpage")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def photo(w, h):
    """A JPEG with smooth areas and some noise, as a camera's would have."""
    smooth = Image.linear_gradient("L").resize((w, h)).rotate(rnd.randrange(360))
    round_ = Image.radial_gradient("L").resize((w, h))
    noise = Image.effect_noise((w, h), 20 + rnd.randrange(40))
    img = Image.merge("RGB", (smooth, Image.blend(round_, noise, 0.3), noise))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=85)
    return buf.getvalue()


def make_part(i, pages, folder, tmp):
    out = os.path.join(folder, "part_%03d.pdf" % i)
    kind = i % 4
    if kind in (0, 1):
        ps = os.path.join(tmp, "part.ps")
        ps_text(ps, pages, "part %d" % i)
        target = out if kind == 0 else os.path.join(tmp, "gs.pdf")
        run("ps2pdf", ps, target)
        if kind == 1:
            run("qpdf", "--object-streams=generate", target, out)
    elif kind == 2:
        pics = []
        for p in range(pages):
            path = os.path.join(tmp, "photo%d.jpg" % p)
            with open(path, "wb") as f:
                f.write(photo(640, 480))
            pics.append(path)
        run("img2pdf", *pics, "-o", out)
    else:
        texts = ["hand part %d page %d %s" % (i, p + 1, words(6)) for p in range(pages)]
        with open(out, "wb") as f:
            f.write(pb.classic(pb.text_doc(texts))[0])
    return out


def big(path, megabytes):
    """Pages of a 100 KB picture (random bytes: never decoded) each, written
    as they are made; returns the offset of the cross-reference table."""
    picture = 100 * 1024
    pages = max(1, megabytes * 1000 * 1000 // (picture + 400))
    first = 10
    offsets = {}
    with open(path, "wb") as f:
        pos = 0

        def put(num, body):
            nonlocal pos
            offsets[num] = pos
            data = b"%d 0 obj\n%s\nendobj\n" % (num, body)
            f.write(data)
            pos += len(data)

        f.write(pb.HEADER)
        pos = len(pb.HEADER)
        put(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        put(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        kids = []
        for p in range(pages):
            page, content, image = first + 3 * p, first + 3 * p + 1, first + 3 * p + 2
            kids.append(b"%d 0 R" % page)
            put(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                      b"<< /Font << /F1 3 0 R >> /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
                      % (image, content))
            put(content, pb.stream(b"q 500 0 0 400 50 300 cm /Im0 Do Q " + pb.text_content("Big page %d" % (p + 1))))
            put(image, pb.stream(os.urandom(picture), b"/Type /XObject /Subtype /Image /Width 640 "
                                 b"/Height 480 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "))
        put(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), pages))
        offsets[0] = None
        xref_at = pos
        f.write(pb.table(offsets))
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\n" % (max(offsets) + 1))
        f.write(pb.tail(xref_at))
    return xref_at


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--parts", type=int, default=100)
    ap.add_argument("--pages", type=int, default=10)
    ap.add_argument("--big-mb", default="100 700")
    a = ap.parse_args()
    parts = os.path.join(a.folder, "parts")
    tmp = os.path.join(a.folder, "tmp")
    os.makedirs(parts, exist_ok=True)
    os.makedirs(tmp, exist_ok=True)
    made = [make_part(i, a.pages, parts, tmp) for i in range(a.parts)]
    run("qpdf", "--empty", "--pages", *made, "--", os.path.join(a.folder, "big1000.pdf"))
    sizes = [int(m) for m in a.big_mb.split()]
    for m in sizes:
        xref_at = big(os.path.join(a.folder, "big_%d.pdf" % m), m)
        if m == sizes[0]:
            with open(os.path.join(a.folder, "big_%d.pdf" % m), "rb") as src:
                data = src.read()
            cut = data.rindex(b"startxref")
            with open(os.path.join(a.folder, "damaged_%d.pdf" % m), "wb") as f:
                f.write(data[:cut] + pb.tail(xref_at + 7))
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
