#!/usr/bin/env bash
# The duplicate benchmark: generates a mixed tree (many sizes, identical
# copies, files identical only in their first 4 KiB, hard links), maps it as
# a Wine drive, and runs the duplicate scan under Wine beside `jdupes -r`,
# `fdupes -r` and `rdfind -dryrun true` on the same tree: wall time, bytes
# read (the process tree's read() bytes; for the scan under Wine minus a run
# over an empty folder, which is Wine's own start-up) and whether every tool
# found the same sets (compared by file identity, so hard links match).
#   scripts/bench-dups.sh [--files N] [--seed N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
files=2000 seed=20261217
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# The anchors: generic duplicate-file tools from Debian.
missing=()
for t in jdupes fdupes rdfind; do command -v "$t" >/dev/null || missing+=("$t"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/build.sh" --target dup_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/dup_bench.exe"

export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-dups.XXXXXX")
letter=""
cleanup() {
  [ -n "$letter" ] && rm -f "$WINEPREFIX/dosdevices/$letter:"
  rm -rf "$work"
}
trap cleanup EXIT

tree="$work/tree"
mkdir -p "$work/empty" "$work/out"
echo "generating $files files (seed $seed) ..."
python3 "$here/gen-dup-tree.py" "$tree" --files "$files" --seed "$seed"
sync
printf 'tree: %s files, %s bytes\n' "$(find "$tree" -type f | wc -l)" \
  "$(find "$tree" -type f -printf '%s\n' | awk '{s+=$1} END {printf "%.0f", s}')"

for l in t u v w x y r s q p; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
done
[ -n "$letter" ] || { echo "no free drive letter in $WINEPREFIX/dosdevices" >&2; exit 1; }
ln -s "$work" "$WINEPREFIX/dosdevices/$letter:"
drive="${letter^^}:"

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

"$here/wine-run" "$bench" "$drive\\empty" >/dev/null  # warm the wineserver
read -r _ wine_base < <(measure "$work/out/empty.txt" "$here/wine-run" "$bench" "$drive\\empty")
read -r vq_secs vq_rchar < <(measure "$work/out/vq.txt" "$here/wine-run" "$bench" "$drive\\tree" \
  --sets "$drive\\out\\vq.sets")
read -r jd_secs jd_rchar < <(measure "$work/out/jdupes.txt" jdupes -r "$tree")
read -r fd_secs fd_rchar < <(measure "$work/out/fdupes.txt" fdupes -r "$tree")
read -r rd_secs rd_rchar < <(cd "$work/out" && measure "$work/out/rdfind.txt" \
  rdfind -dryrun true -outputname "$work/out/rdfind.results" "$tree")

echo "--- duplicate scan under Wine"
tr -d '\r' <"$work/out/vq.txt"
echo "--- summary (same tree, same run; bytes are read() bytes of the process tree)"
printf '%-28s %9s %14s\n' tool seconds bytes_read
printf '%-28s %9.3f %14s\n' "Velmarind (Wine, net)" "$vq_secs" "$((vq_rchar - wine_base))"
printf '%-28s %9.3f %14s\n' "jdupes -r" "$jd_secs" "$jd_rchar"
printf '%-28s %9.3f %14s\n' "fdupes -r" "$fd_secs" "$fd_rchar"
printf '%-28s %9.3f %14s\n' "rdfind -dryrun true" "$rd_secs" "$rd_rchar"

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
