#!/usr/bin/python3
"""Makes the PDF fixtures of the doctools tests in the given folder: files
made by qpdf, img2pdf and Ghostscript's ps2pdf, and hand-made files for the
reader's edge cases. fixtures.json records each file's page count as
pdfinfo reads it (null when pdfinfo cannot read it).

    make_fixtures.py <output folder>
"""

import json
import os
import subprocess
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdfbuild as pb  # noqa: E402


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def postscript(texts):
    pages = "".join("72 700 moveto (%s) show showpage\n" % t for t in texts)
    return "%!PS\n/Helvetica findfont 24 scalefont setfont\n" + pages


def tool_made(out):
    """Ghostscript's text pages and qpdf's ways of writing them."""
    ps = os.path.join(out, "base.ps")
    with open(ps, "w") as f:
        f.write(postscript(["Base page 1", "Base page 2", "Base page 3"]))
    base = os.path.join(out, "gs_text3.pdf")
    run("ps2pdf", ps, base)
    os.remove(ps)
    variants = {
        "qpdf_objstm.pdf": ["--object-streams=generate"],
        "qpdf_classic.pdf": ["--object-streams=disable"],
        "qpdf_linear.pdf": ["--linearize"],
        "qpdf_qdf.pdf": ["--qdf"],
        "qpdf_user.pdf": ["--encrypt", "user", "owner", "256", "--"],
        "qpdf_owner.pdf": ["--encrypt", "", "owner", "256", "--"],
    }
    for name, opts in variants.items():
        run("qpdf", *opts, base, os.path.join(out, name))


def pictures(out):
    """img2pdf pages of JPEG and PNG pictures, grey, colour and CMYK; the
    PNGs' pixels are kept beside them for the decoder's test."""
    rgb = Image.new("RGB", (67, 45))
    rgb.putdata([((x * 37) % 256, (y * 53) % 256, (x * y) % 256)
                 for y in range(45) for x in range(67)])
    grey = rgb.convert("L")
    made = {
        "pic_rgb.jpg": (rgb, "JPEG"),
        "pic_grey.jpg": (grey, "JPEG"),
        "pic_cmyk.jpg": (rgb.convert("CMYK"), "JPEG"),
        "pic_rgb.png": (rgb, "PNG"),
        "pic_grey.png": (grey, "PNG"),
    }
    files = []
    for name, (img, fmt) in made.items():
        path = os.path.join(out, name)
        img.save(path, fmt)
        files.append(path)
        pdf = os.path.join(out, "img_" + name.replace(".", "_") + ".pdf")
        run("img2pdf", path, "-o", pdf)
    run("img2pdf", *files, "-o", os.path.join(out, "img_all.pdf"))
    with open(os.path.join(out, "pic_rgb.raw"), "wb") as f:
        f.write(rgb.tobytes())
    with open(os.path.join(out, "pic_grey.raw"), "wb") as f:
        f.write(grey.tobytes())
    for path in files:
        os.remove(path)


def image_tools(out):
    """Pictures for the image tools that the tests cannot make themselves: a
    GIF of two frames, a CMYK JPEG as Photoshop writes it (with PIL's own
    decode beside it, as RGB), and a scan of 50 pages made by img2pdf."""
    first = Image.new("RGB", (40, 30), (220, 30, 30))
    second = Image.new("RGB", (40, 30), (30, 30, 220))
    first.save(os.path.join(out, "two_frames.gif"), save_all=True, append_images=[second])
    smooth = Image.new("RGB", (64, 48))
    smooth.putdata([(x * 4, y * 5, 128) for y in range(48) for x in range(64)])
    cmyk = os.path.join(out, "photo_cmyk.jpg")
    smooth.convert("CMYK").save(cmyk, "JPEG", quality=95)
    with open(os.path.join(out, "photo_cmyk.rgb"), "wb") as f:
        f.write(Image.open(cmyk).convert("RGB").tobytes())
    pages = []
    for i in range(50):
        # Lines of word-like marks on grey paper, each page a little apart.
        page = Image.new("L", (850, 1100), 235)
        draw = ImageDraw.Draw(page)
        for line in range(30):
            y = 80 + line * 32
            x = 70 + (line * 17 + i * 5) % 30
            while x < 760:
                width = 20 + (x * 7 + line * 13 + i) % 60
                draw.rectangle([x, y, min(x + width, 780), y + 12], fill=40 + (x + line + i) % 50)
                x += width + 12
        path = os.path.join(out, "scan_%02d.jpg" % i)
        page.save(path, "JPEG", quality=95)
        pages.append(path)
    run("img2pdf", *pages, "-o", os.path.join(out, "scan50.pdf"))
    for path in pages:
        os.remove(path)


def chain():
    """Three incremental updates: object 30 redefined in each, object 31
    freed in the newest."""
    objs = pb.text_doc(["Chain page 1", "Chain page 2", "Chain page 3"])
    objs[30] = b"<< /Marker (v1) >>"
    objs[31] = b"<< /Marker (kept) >>"
    data, at = pb.classic(objs)
    size = 120
    data, at = pb.update(data, at, {30: b"<< /Marker (v2) >>"}, size)
    data, at = pb.update(data, at, {111: pb.stream(pb.text_content("Chain page 2 new"))}, size)
    data, _ = pb.update(data, at, {30: b"<< /Marker (v3) >>", 31: None}, size)
    return data


def prev_loop():
    """The oldest section's Prev points at the newest one; the newest frees
    object 31, which only a chain read (not a rebuild) knows."""
    objs = pb.text_doc(["Loop page 1"])
    objs[31] = b"<< /Marker (freed) >>"
    data, at = pb.classic(objs, trailer=b"/Prev 0000000000 ")
    data, newest = pb.update(data, at, {31: None}, 120)
    return data.replace(b"/Prev 0000000000 ", b"/Prev %010d " % newest, 1)


def hybrid():
    """A classic table whose XRefStm lists the objects it does not: the page
    tree and the page, inside an object stream."""
    out = bytearray(pb.HEADER)
    direct = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: pb.stream(pb.text_content("Hybrid page")),
        6: pb.object_stream({
            2: b"<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
            5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
               b"/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>",
        }),
    }
    offsets = pb.write_objects(out, direct)
    xs_at = len(out)
    rows = pb.xref_stream_rows([(2, 6, 0), (2, 6, 1), (1, xs_at, 0)])
    out += b"7 0 obj\n%s\nendobj\n" % pb.stream(
        rows, b"/Type /XRef /Size 8 /W [1 4 2] /Index [2 1 5 1 7 1] /Root 1 0 R ")
    offsets[0] = None
    table_at = len(out)
    out += pb.table(offsets)
    out += b"trailer\n<< /Size 8 /Root 1 0 R /XRefStm %d >>\n" % xs_at
    out += pb.tail(table_at)
    return bytes(out)


def broken_startxref():
    data, _ = pb.classic(pb.text_doc(["Broken page 1", "Broken page 2", "Broken page 3"]))
    middle = data.index(b"10 0 obj") + 12
    return data[:data.rindex(b"startxref")] + pb.tail(middle)


def truncated():
    data, at = pb.classic(pb.text_doc(["Cut page 1", "Cut page 2"]))
    return data[:at]


def with_header_at(offset):
    data, _ = pb.classic(pb.text_doc(["Late header"]), prefix=b"J" * offset)
    return data


def loose_objects(objs, extra=b""):
    """Objects with no cross-reference at all, then extra."""
    out = bytearray(pb.HEADER)
    pb.write_objects(out, objs)
    return bytes(out + extra)


def duplicate_header():
    """Object 40 twice: the later header in the file counts."""
    objs = pb.text_doc(["Twice page"])
    data = loose_objects(objs)
    data += b"40 0 obj\n<< /Marker (old) >>\nendobj\n40 0 obj\n<< /Marker (new) >>\nendobj\n"
    return data + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


def no_trailer():
    return loose_objects(pb.text_doc(["Lost trailer page"]))


def encrypted_damaged():
    objs = pb.text_doc(["Locked page"])
    objs[50] = b"<< /Filter /Standard /V 1 /R 2 /O (x) /U (y) /P -4 >>"
    return loose_objects(objs, b"trailer\n<< /Root 1 0 R /Encrypt 50 0 R >>\n%%EOF\n")


def kids_loop():
    """An inner node whose Kids lead back to the root and to a page again."""
    objs = pb.text_doc(["Loop kid 1", "Loop kid 2"])
    objs[2] = b"<< /Type /Pages /Kids [10 0 R 5 0 R] /Count 2 >>"
    objs[5] = b"<< /Type /Pages /Parent 2 0 R /Kids [11 0 R 2 0 R 10 0 R] /Count 1 >>"
    objs[11] = objs[11].replace(b"/Parent 2 0 R", b"/Parent 5 0 R")
    return pb.classic(objs)[0]


def ref_chain(lookups):
    """The catalogue's /Test reaches the number 42 in that many lookups."""
    objs = pb.text_doc(["Chain of references"])
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R /Test 200 0 R >>"
    for k in range(lookups - 1):
        objs[200 + k] = b"%d 0 R" % (201 + k)
    objs[200 + lookups - 1] = b"42"
    return pb.classic(objs)[0]


def wrong_length():
    """Page 1's content declares 10 bytes too few; page 2's Length refers to
    its own object."""
    objs = pb.text_doc(["Short length", "Own length"])
    c1, c2 = pb.text_content("Short length"), pb.text_content("Own length")
    objs[110] = pb.stream(c1, length=len(c1) - 10)
    objs[111] = pb.stream(c2, length=b"111 0 R")
    return pb.classic(objs)[0]


def inherit():
    """Attributes from the page tree: page 1 takes Resources and Rotate,
    page 2 keeps its own Rotate, a leaf without Type but with a MediaBox is
    a page, and a Pages leaf without Kids is not."""
    objs = pb.text_doc(["Inherit 1", "Inherit 2", "Inherit 3"])
    objs[2] = (b"<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 3 /Rotate 90 "
               b"/MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>")
    objs[10] = b"<< /Type /Page /Parent 2 0 R /Contents 110 0 R >>"
    objs[11] = b"<< /Type /Page /Parent 2 0 R /Rotate 180 /Contents 111 0 R >>"
    objs[12] = b"<< /Parent 2 0 R /MediaBox [0 0 600 750] /Contents 112 0 R >>"
    objs[13] = b"<< /Type /Pages /Parent 2 0 R >>"
    return pb.classic(objs)[0]


def no_pages():
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [] /Count 0 >>"}
    return pb.classic(objs)[0]


def annots():
    """Page 1 links to page 3 (/Dest) and names its own page (/P)."""
    objs = pb.text_doc(["Annot page 1", "Annot page 2", "Annot page 3"], extra_page=b"/Annots [50 0 R] ")
    objs[50] = b"<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /P 10 0 R /Dest [12 0 R /Fit] >>"
    return pb.classic(objs)[0]


def misnumbered():
    """The table's entry for object 30 points at object 31's header."""
    objs = pb.text_doc(["Misnumbered"])
    objs[30] = b"<< /Marker (thirty) >>"
    objs[31] = b"<< /Marker (thirty-one) >>"
    data, at = pb.classic(objs)
    off31 = data.index(b"31 0 obj")
    off30 = data.index(b"30 0 obj")
    return data[:at] + data[at:].replace(b"%010d 00000 n" % off30, b"%010d 00000 n" % off31, 1)


HAND_MADE = {
    "chain.pdf": chain,
    "prev_loop.pdf": prev_loop,
    "hybrid.pdf": hybrid,
    "broken_startxref.pdf": broken_startxref,
    "truncated.pdf": truncated,
    "header_1019.pdf": lambda: with_header_at(1019),
    "header_1020.pdf": lambda: with_header_at(1020),
    "duplicate_header.pdf": duplicate_header,
    "no_trailer.pdf": no_trailer,
    "encrypted_damaged.pdf": encrypted_damaged,
    "kids_loop.pdf": kids_loop,
    "chain19.pdf": lambda: ref_chain(19),
    "chain20.pdf": lambda: ref_chain(20),
    "wrong_length.pdf": wrong_length,
    "inherit.pdf": inherit,
    "no_pages.pdf": no_pages,
    "annots.pdf": annots,
    "misnumbered.pdf": misnumbered,
}


def pdfinfo_pages(path):
    r = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return None


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tool_made(out)
    pictures(out)
    image_tools(out)
    for name, make in HAND_MADE.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    facts = {name: {"pdfinfo_pages": pdfinfo_pages(os.path.join(out, name))}
             for name in sorted(os.listdir(out)) if name.endswith(".pdf")}
    with open(os.path.join(out, "fixtures.json"), "w") as f:
        json.dump(facts, f, indent=1)
    print("pdf fixtures: %d files" % len(facts))


if __name__ == "__main__":
    main()
