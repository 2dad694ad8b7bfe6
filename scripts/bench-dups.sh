#!/usr/bin/env bash
# The duplicate benchmark: generates a tree (mixed sizes, or --small: every
# file 1-2 KiB, where the cost is per file), maps it as a Wine drive, and
# runs the duplicate scan under Wine beside `jdupes -r`, `fdupes -r` and
# `rdfind -dryrun true` on the same tree, in a rotated order over --rounds
# rounds with one wineserver kept up throughout. Prints each run with the
# load average, then medians, ratios to each anchor, bytes read (the
# process tree's read() bytes; for the scan under Wine minus a run over an
# empty folder, Wine's own start-up) and whether every tool found the same
# sets (compared by file identity, so hard links match). A fifth contender,
# the floor, is the least any finder does under Wine when every file shares
# its size with another: list the tree, open each file, read its first
# 4 KiB, close it, on 8 threads (dup_bench --floor 8).
#   scripts/bench-dups.sh [--files N] [--seed N] [--small] [--rounds N] [--exe DUP_BENCH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=2000 seed=20261217 small="" rounds=3 exe=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --small) small=--small; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --exe) exe=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# The anchors: generic duplicate-file tools from Debian (setup.sh installs them).
for t in jdupes fdupes rdfind; do
  command -v "$t" >/dev/null || { echo "$t is missing: run scripts/setup.sh" >&2; exit 1; }
done

if [ -z "$exe" ]; then
  "$here/build.sh" --target dup_bench >/dev/null
  exe="${VQ_BUILD_DIR:-$root/build}/bench/dup_bench.exe"
fi

bench_prefix
bench_work dups
. "$here/wine-env.sh"
bench_keep_wineserver

tree="$work/tree"
mkdir -p "$work/empty" "$work/out"
echo "generating $files files (seed $seed${small:+, small}) ..."
python3 "$here/gen-dup-tree.py" "$tree" --files "$files" --seed "$seed" $small
sync
printf 'tree: %s files, %s bytes\n' "$(find "$tree" -type f | wc -l)" \
  "$(find "$tree" -type f -printf '%s\n' | awk '{s+=$1} END {printf "%.0f", s}')"
bench_map_drive "$work"
drive="${drive%\\}"

now() { date +%s.%N; }
# Runs a command with its output into a file; prints "seconds rchar".
measure() {
  local out=$1; shift
  local t0 t1 io
  t0=$(now)
  io=$(sh -c '"$@" >"$0" 2>/dev/null; grep "^rchar" /proc/$$/io | cut -d" " -f2' "$out" "$@")
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l) $io"
}

run_one() {  # contender: prints "seconds rchar"
  case "$1" in
    velmarind) measure "$work/out/vq.txt" "$here/wine-run" "$exe" "$drive\\tree" \
      --sets "$drive\\out\\vq.sets" ;;
    floor) measure "$work/out/floor.txt" "$here/wine-run" "$exe" "$drive\\tree" --floor 8 ;;
    jdupes) measure "$work/out/jdupes.txt" jdupes -r "$tree" ;;
    fdupes) measure "$work/out/fdupes.txt" fdupes -r "$tree" ;;
    rdfind) (cd "$work/out" && measure "$work/out/rdfind.txt" \
      rdfind -dryrun true -outputname "$work/out/rdfind.results" "$tree") ;;
  esac
}

"$here/wine-run" "$exe" "$drive\\empty" >/dev/null 2>&1  # warm the wineserver
read -r _ wine_base < <(measure "$work/out/empty.txt" "$here/wine-run" "$exe" "$drive\\empty")
contenders=(velmarind floor jdupes fdupes rdfind)
declare -A secs rchar
for ((r = 0; r < rounds; r++)); do
  for c in $(rotated "$r" "${contenders[@]}"); do
    read -r s b < <(run_one "$c")
    secs[$c]+="$s "
    rchar[$c]=$b
    printf 'round %d %-10s seconds=%.3f load=%s\n' "$((r + 1))" "$c" "$s" "$(load)"
  done
done

echo "--- last duplicate scan under Wine"
tr -d '\r' <"$work/out/vq.txt"
med() { tr ' ' '\n' <<<"${secs[$1]}" | grep . | median; }
vq=$(med velmarind)
echo "--- medians of $rounds rotated rounds (same tree, same run; load now $(load))"
printf '%-28s %9s %14s %8s\n' tool seconds bytes_read ratio
for c in "${contenders[@]}"; do
  m=$(med "$c")
  b=${rchar[$c]}
  case "$c" in velmarind | floor) b=$((b - wine_base)) ;; esac
  printf '%-28s %9.3f %14s %8.2f\n' "$c" "$m" "$b" "$(echo "$vq / $m" | bc -l)"
done
echo "(ratio: Velmarind's median over the tool's; floor: the same exe under Wine listing the"
echo " tree, then opening each file, reading its first 4 KiB and closing it on 8 threads)"
tr -d '\r' <"$work/out/floor.txt"

python3 - "$tree" "$work/out" <<'PY'
import os, sys
tree, out = sys.argv[1], sys.argv[2]
def ident(p):
    st = os.stat(p)
    return (st.st_dev, st.st_ino)
def canon(groups):
    return sorted(sorted(set(ident(p) for p in g)) for g in groups if len(set(ident(p) for p in g)) > 1)
def blank_separated(path):
    groups, cur = [], []
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if not line:
            if cur: groups.append(cur)
            cur = []
        else:
            cur.append(line)
    if cur: groups.append(cur)
    return groups
ours = [[os.path.join(tree, p) for p in line.rstrip("\n").split("\t")]
        for line in open(os.path.join(out, "vq.sets"), encoding="utf-8") if line.strip()]
rd = {}
for line in open(os.path.join(out, "rdfind.results"), encoding="utf-8"):
    if line.startswith("#"): continue
    f = line.rstrip("\n").split(" ", 7)
    rd.setdefault(abs(int(f[1])), []).append(f[7])
tools = {"jdupes": blank_separated(os.path.join(out, "jdupes.txt")),
         "fdupes": blank_separated(os.path.join(out, "fdupes.txt")),
         "rdfind": list(rd.values())}
mine = canon(ours)
print("Velmarind: %d sets" % len(mine))
for name, groups in tools.items():
    c = canon(groups)
    print("%s: %d sets, %s" % (name, len(c), "same sets" if c == mine else "DIFFERENT sets"))
PY
