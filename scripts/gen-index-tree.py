#!/usr/bin/env python3
"""Makes the file-index benchmark's data from a fixed seed: a number of
entries (one in ten a folder) with names of the kinds a PC holds (camera
pictures, documents, project files, music, installers, dates and numbers in
them), laid out in a random tree. Writes the tree as empty files and folders
under DEST and, with --spec, the same entries as a list for the master file
table image: one line per entry, "parent<TAB>name<TAB>dir<TAB>size", parent
being the line number of the folder (0 for the root) and lines counted from 1.
Prints the count, the mean name length and the path of the last file below
DEST ("sample=...", with backslashes)."""
import argparse
import os
import random

WORDS = ["report", "holiday", "invoice", "notes", "project", "setup", "final", "draft",
         "backup", "data", "config", "index", "style", "main", "readme", "library",
         "module", "document", "scan", "screenshot", "song", "track", "video", "lecture",
         "meeting", "budget", "summary", "photo", "family", "birthday", "presentation",
         "contract", "letter", "resume", "export", "archive", "settings", "manual", "guide",
         "test", "build", "release", "Windows", "Update", "Client", "Server", "Helper"]
EXTS = [".jpg", ".jpg", ".png", ".JPG", ".pdf", ".docx", ".xlsx", ".txt", ".mp3", ".mp4",
        ".dll", ".exe", ".js", ".json", ".py", ".cs", ".h", ".cpp", ".log", ".zip", ".ini",
        ".xml", ".html", ".css", ".dat", ".tmp", ".msi", ".heic", ".mov", ".md", ""]
FOLDER_WORDS = ["Documents", "Pictures", "src", "lib", "assets", "bin", "obj", "cache",
                "Photos", "Music", "Projects", "backup", "old", "images", "resources",
                "locales", "plugins", "data", "tests", "docs", "Downloads", "Camera Roll"]


def file_name(rng, i):
    form = rng.randrange(6)
    ext = rng.choice(EXTS)
    if form == 0:
        return "IMG_%04d%s" % (i, ext if ext else ".jpg")
    if form == 1:
        return "%s_%d%s" % (rng.choice(WORDS), i, ext)
    if form == 2:
        return "%s %s %d%s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS), i, ext)
    if form == 3:
        return "%04d-%02d-%02d %s %d%s" % (2015 + i % 10, 1 + i % 12, 1 + i % 28,
                                          rng.choice(WORDS), i, ext)
    if form == 4:
        return "%s-%s.%d%s" % (rng.choice(WORDS), rng.choice(WORDS), i, ext)
    return "%s%d%s" % (rng.choice(WORDS), i, ext)


def folder_name(rng, i):
    if rng.random() < 0.5:
        return "%s %d" % (rng.choice(FOLDER_WORDS), i)
    return "%s-%d" % (rng.choice(WORDS), i)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dest")
    ap.add_argument("--entries", type=int, default=1_000_000)
    ap.add_argument("--spec")
    ap.add_argument("--seed", type=int, default=20261218)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(args.dest, exist_ok=False)
    spec = open(args.spec, "w", encoding="utf-8") if args.spec else None
    folders = [(0, args.dest)]  # (line number, path)
    line = 0
    name_bytes = 0
    sample = ""
    for i in range(args.entries):
        line += 1
        parent_line, parent = folders[rng.randrange(len(folders))]
        if i % 10 == 0:
            name = folder_name(rng, i)
            path = os.path.join(parent, name)
            os.mkdir(path)
            folders.append((line, path))
            size = 0
        else:
            name = file_name(rng, i)
            path = os.path.join(parent, name)
            size = int(rng.expovariate(1 / 40000))
            open(path, "wb").close()
            sample = path
        name_bytes += len(name.encode())
        if spec:
            spec.write("%d\t%s\t%d\t%d\n" % (parent_line, name, i % 10 == 0, size))
    if spec:
        spec.close()
    rel = os.path.relpath(sample, args.dest).replace("/", "\\") if sample else ""
    print("generated entries=%d folders=%d mean_name_bytes=%.1f sample=%s" %
          (args.entries, len(folders) - 1, name_bytes / max(args.entries, 1), rel))


if __name__ == "__main__":
    main()
