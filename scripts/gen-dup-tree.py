#!/usr/bin/env python3
"""A mixed tree for the duplicate benchmark: files of many sizes, some
identical copies, some that share only their first 4 KiB (or every sampled
block), and some hard links. --small makes every new file 1-2 KiB, the case
where the cost is per file rather than per byte.
Usage: gen-dup-tree.py DIR [--files N] [--seed N] [--small]"""
import argparse
import math
import os
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--small", action="store_true")
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    originals = []
    low, high = (1024, 2048) if a.small else (2048, 2 << 20)

    def path(i):
        d = os.path.join(a.dir, "d%02d" % rnd.randrange(40), "s%d" % rnd.randrange(3))
        os.makedirs(d, exist_ok=True)
        return os.path.join(d, "f%05d.bin" % i)

    for i in range(a.files):
        kind = rnd.random()
        if originals and kind < 0.15:  # an identical copy
            src = rnd.choice(originals)
            with open(src, "rb") as f:
                data = f.read()
        elif originals and kind < 0.22:  # same size and first 4 KiB, then different
            src = rnd.choice(originals)
            with open(src, "rb") as f:
                data = bytearray(f.read())
            # Past the first 4 KiB where the file has more, else anywhere.
            at = rnd.randrange(4096 if len(data) > 4096 else 0, len(data))
            data[at] ^= 0xFF
            data = bytes(data)
        elif originals and kind < 0.25:  # a hard link
            os.link(rnd.choice(originals), path(i))
            continue
        else:
            size = int(math.exp(rnd.uniform(math.log(low), math.log(high))))
            data = rnd.randbytes(size)
        p = path(i)
        with open(p, "wb") as f:
            f.write(data)
        originals.append(p)


if __name__ == "__main__":
    main()
