#!/usr/bin/python3
"""Checks every PDF the doctools tests wrote: qpdf --check passes without a
warning, pdfinfo counts the pages the test expected, pdftotext finds each
page's expected text on that page (so the order is right too), and, when
the test names them, pdfimages lists the images expected (so a picture that
had to stay as it was is seen unchanged, and a re-encoded one as a JPEG).

    check_outputs.py <folder of NAME.pdf and NAME.json>

NAME.json: {"pages": n, "texts": [text of page 1, text of page 2, ...],
            "images": ["<type> <width>x<height> <color> <enc>", ...]}
"""

import json
import os
import subprocess
import sys


def problems(pdf, expect):
    found = []
    check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
    if check.returncode != 0:
        found.append("qpdf --check: exit %d: %s" % (check.returncode, (check.stdout + check.stderr).strip()))
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True)
    pages = [int(l.split()[1]) for l in info.stdout.splitlines() if l.startswith("Pages:")]
    if pages != [expect["pages"]]:
        found.append("pdfinfo pages %s, expected %d" % (pages, expect["pages"]))
    for i, text in enumerate(expect.get("texts", []), 1):
        got = subprocess.run(["pdftotext", "-f", str(i), "-l", str(i), pdf, "-"],
                             capture_output=True, text=True).stdout
        if text not in got:
            found.append("page %d: %r not in %r" % (i, text, got.strip()))
    if "images" in expect:
        listed = images(pdf)
        if listed != expect["images"]:
            found.append("pdfimages lists %s, expected %s" % (listed, expect["images"]))
    return found


def images(pdf):
    """Each image of pdfimages -list as "<type> <width>x<height> <color> <enc>"."""
    out = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines()[2:]:
        f = line.split()
        rows.append("%s %sx%s %s %s" % (f[2], f[3], f[4], f[5], f[8]))
    return rows


def main():
    folder = sys.argv[1]
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".pdf"))
    if not names:
        sys.exit("no PDF was written by the doctools tests")
    failed = 0
    for name in names:
        with open(os.path.join(folder, name + ".json")) as f:
            expect = json.load(f)
        found = problems(os.path.join(folder, name + ".pdf"), expect)
        print("%s %s" % ("FAIL" if found else "ok  ", name))
        for p in found:
            print("     " + p)
        failed += bool(found)
    print("%d passed, %d failed" % (len(names) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
