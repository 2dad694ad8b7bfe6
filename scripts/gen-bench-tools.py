#!/usr/bin/python3
"""Makes the tools benchmark's files in a folder:
  photos/photo_NNN.jpg  --photos camera-sized JPEGs (4000x3000, quality 92)
                        of smooth scenes with sensor-like noise; --distinct
                        different scenes, repeated under new names
  scan50.pdf            a scan of --pages grey pages (1700x2200, 200 dpi
                        letter) of word-like marks, made by img2pdf
"""

import argparse
import os
import random
import shutil
import subprocess

from PIL import Image, ImageDraw, ImageFilter


def scene(seed, w, h):
    rnd = random.Random(seed)
    base = Image.new("RGB", (w // 40, h // 40))
    draw = ImageDraw.Draw(base)
    for _ in range(60):
        x, y = rnd.randrange(w // 40), rnd.randrange(h // 40)
        r = rnd.randrange(3, 25)
        draw.ellipse([x - r, y - r, x + r, y + r],
                     fill=tuple(rnd.randrange(40, 230) for _ in range(3)))
    smooth = base.resize((w, h), Image.BICUBIC).filter(ImageFilter.GaussianBlur(6))
    noise = Image.merge("RGB", [Image.effect_noise((w, h), 40 + 5 * c) for c in range(3)])
    return Image.blend(smooth, noise, 0.12)


def photos(out, count, distinct):
    folder = os.path.join(out, "photos")
    os.makedirs(folder, exist_ok=True)
    made = []
    for i in range(count):
        path = os.path.join(folder, "photo_%03d.jpg" % i)
        if i < distinct:
            scene(i, 4000, 3000).save(path, "JPEG", quality=92)
            made.append(path)
        else:
            shutil.copyfile(made[i % distinct], path)


def scan(out, pages):
    paths = []
    for i in range(pages):
        rnd = random.Random(1000 + i)
        page = Image.new("L", (1700, 2200), 236)
        draw = ImageDraw.Draw(page)
        for line in range(52):
            y = 160 + line * 38
            x = 140 + rnd.randrange(40)
            while x < 1520:
                width = rnd.randrange(30, 130)
                draw.rectangle([x, y, min(x + width, 1560), y + 18], fill=rnd.randrange(20, 80))
                x += width + 18
        page = Image.blend(page, Image.effect_noise((1700, 2200), 30), 0.08)
        path = os.path.join(out, "scan_%02d.jpg" % i)
        page.save(path, "JPEG", quality=90)
        paths.append(path)
    subprocess.run(["img2pdf", *paths, "-o", os.path.join(out, "scan50.pdf")], check=True)
    for path in paths:
        os.remove(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--photos", type=int, default=100)
    ap.add_argument("--distinct", type=int, default=10)
    ap.add_argument("--pages", type=int, default=50)
    a = ap.parse_args()
    photos(a.out, a.photos, a.distinct)
    scan(a.out, a.pages)


if __name__ == "__main__":
    main()
