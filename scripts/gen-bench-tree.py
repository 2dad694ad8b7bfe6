#!/usr/bin/env python3
"""Makes the size-tree benchmark's folder tree: a fixed number of files in a
fixed number of folders, laid out from a fixed seed so every run measures the
same tree. Files are sparse (their lengths cost no disk space); last-write
times spread over three years so every age bucket gets files."""
import argparse
import os
import random
import time

EXTS = [".txt", ".jpg", ".png", ".log", ".dll", ".json", ".mp4", ".zip", ".pdf", ".cs", ".js", ""]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dest")
    ap.add_argument("--files", type=int, default=200_000)
    ap.add_argument("--dirs", type=int, default=20_000)
    ap.add_argument("--seed", type=int, default=20261217)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    now = int(time.time())
    os.makedirs(args.dest, exist_ok=False)
    # Folder 0 is the root; every later folder hangs below a random earlier
    # one, which gives a realistic mix of deep and wide branches.
    paths = [args.dest]
    for i in range(1, args.dirs):
        parent = paths[rng.randrange(i)]
        path = os.path.join(parent, "d%05d" % i)
        os.mkdir(path)
        paths.append(path)
    total = 0
    for i in range(args.files):
        folder = paths[rng.randrange(args.dirs)]
        name = "f%06d%s" % (i, rng.choice(EXTS))
        if rng.random() < 0.01:
            size = rng.randrange(1 << 20, 200 << 20)  # a few large files
        else:
            size = int(rng.expovariate(1 / 24576))
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.truncate(size)
        age = rng.randrange(0, 3 * 365 * 86400)
        os.utime(path, (now - age, now - age))
        total += size
    print("generated files=%d dirs=%d bytes=%d" % (args.files, args.dirs, total))


if __name__ == "__main__":
    main()
