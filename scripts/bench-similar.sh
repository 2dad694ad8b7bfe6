#!/usr/bin/env bash
# The similar-photo benchmark: writes camera-sized JPEGs (with an altered
# copy of every --copies-every-th photo: re-encoded, resized to half or
# lightly edited) into a folder mapped as a Wine drive, and runs, in a
# rotated order over --rounds rounds with one wineserver kept up throughout:
#   velmarind  the similar-photo scan under Wine, empty cache
#   full       a plain difference hash of each photo's brightness plane
#              decoded whole, over 8 processes (native, libjpeg)
#   reduced    the same with the decoder asked for an eighth of the size
# Prints each run with the load average, then medians, ratios, the scan's
# peak memory (its own peak working set, and the Wine process's peak
# resident size), whether every altered copy was found in its original's
# set, and how many of the scan's hashes differ from the full decode's.
#   scripts/bench-similar.sh [--photos N] [--copies-every N] [--rounds N] [--exe SIMILAR_BENCH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
photos=1000 every=12 rounds=3 exe=""
while [ $# -gt 0 ]; do
  case "$1" in
    --photos) photos=$2; shift 2 ;;
    --copies-every) every=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --exe) exe=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -f /usr/include/jpeglib.h ] || { echo "libjpeg headers are missing: run scripts/setup.sh" >&2; exit 1; }
if [ -z "$exe" ]; then
  "$here/build.sh" --target similar_bench >/dev/null
  exe="${VQ_BUILD_DIR:-$root/build}/bench/similar_bench.exe"
fi

bench_prefix
bench_work similar
. "$here/wine-env.sh"
bench_keep_wineserver

tool="$work/similar_photos"
g++ -O2 -std=c++20 "$root/bench/native/similar_photos.cpp" -o "$tool" -ljpeg
mkdir -p "$work/photos" "$work/out"
# Originals b and their copies (one per `every`) make up the photos asked for.
b=$photos
while [ $((b + (b + every - 1) / every)) -gt "$photos" ]; do b=$((b - 1)); done
echo "writing $b photos and $(((b + every - 1) / every)) altered copies ..."
chunk=$(((b + 7) / 8))
makers=()
for ((k = 0; k < b; k += chunk)); do
  n=$((b - k < chunk ? b - k : chunk))
  "$tool" make "$work/photos" "$k" "$n" "$every" &
  makers+=($!)
done
for p in "${makers[@]}"; do wait "$p"; done  # not the wineserver, which stays
sync
printf 'photos: %s files, %s MB\n' "$(find "$work/photos" -type f | wc -l)" \
  "$(du -sm "$work/photos" | cut -f1)"
bench_map_drive "$work"
drive="${drive%\\}"
per=$(( ($(find "$work/photos" -type f | wc -l) + 7) / 8 ))

now() { date +%s.%N; }
kv() { tr ' ' '\n' | sed -n "s/^$1=//p" | tail -1; }  # name: the value of name=value
run_one() {  # contender: prints "seconds"
  local t0 t1
  t0=$(now)
  case "$1" in
    velmarind) /usr/bin/time -f 'maxrss_kib=%M' -o "$work/out/vq.rss" "$here/wine-run" "$exe" \
      "$drive\\photos" "$drive\\out\\simcache.json" --sets "$drive\\out\\vq.sets" \
      --hashes "$drive\\out\\vq.hashes" >"$work/out/vq.txt" 2>&1 ;;
    full | reduced) (cd "$work/photos" && ls | xargs -P 8 -n "$per" "$tool" hash "$1") \
      >"$work/out/$1.hashes" ;;
  esac
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

"$here/wine-run" "$exe" "$drive\\out" "$drive\\out\\warm.json" >/dev/null 2>&1  # warm Wine up
contenders=(velmarind full reduced)
declare -A secs
peaks="" rsses=""
for ((r = 0; r < rounds; r++)); do
  for c in $(rotated "$r" "${contenders[@]}"); do
    s=$(run_one "$c")
    secs[$c]+="$s "
    extra=""
    if [ "$c" = velmarind ]; then
      out=$(tr -d '\r' <"$work/out/vq.txt")
      grep -q '^seconds=' <<<"$out" || { echo "the scan failed: $out" >&2; exit 1; }
      peaks+="$(kv peak_mib <<<"$out") "
      rsses+="$(($(kv maxrss_kib <"$work/out/vq.rss") / 1024)) "
      extra=" (in the scan: $(kv seconds <<<"$out") s; $(kv checked <<<"$out") photos checked, $(kv sets <<<"$out") sets; peak $(kv peak_mib <<<"$out") MiB)"
    fi
    printf 'round %d %-10s seconds=%.3f load=%s%s\n' "$((r + 1))" "$c" "$s" "$(load)" "$extra"
  done
done

med() { tr ' ' '\n' <<<"$1" | grep . | median; }
vq=$(med "${secs[velmarind]}")
echo "--- medians of $rounds rotated rounds (same photos, same run; load now $(load))"
printf '%-34s %9s %8s\n' contender seconds ratio
for c in "${contenders[@]}"; do
  m=$(med "${secs[$c]}")
  printf '%-34s %9.3f %8.2f\n' "$c" "$m" "$(echo "$vq / $m" | bc -l)"
done
echo "(ratio: the scan's median over the contender's)"
# The load moves during a bench on a shared machine: each round's own ratio
# compares runs made moments apart.
for c in full reduced; do
  printf 'median of the rounds'"'"' own ratios to %-8s %6.2f\n' "$c" "$(paste -d/ \
    <(tr ' ' '\n' <<<"${secs[velmarind]}" | grep .) <(tr ' ' '\n' <<<"${secs[$c]}" | grep .) |
    bc -l | median)"
done
echo "scan peak memory: working set $(med "$peaks") MiB, Wine process resident $(med "$rsses") MiB (medians)"

python3 - "$work/out" <<'PY'
import os, re, sys
out = sys.argv[1]
def hashes(name):
    return dict(line.split() for line in open(os.path.join(out, name), encoding="utf-8") if line.strip())
full, reduced, ours = hashes("full.hashes"), hashes("reduced.hashes"), hashes("vq.hashes")
sets = [line.rstrip("\n").split("\t") for line in open(os.path.join(out, "vq.sets"), encoding="utf-8") if line.strip()]
where = {name: k for k, s in enumerate(sets) for name in s}
copies = [n for n in full if n.startswith("copy")]
found = [c for c in copies if c in where and where.get("photo" + c[4:8] + ".jpg") == where[c]]
print("altered copies found in their original's set: %d of %d" % (len(found), len(copies)))
for c in sorted(set(copies) - set(found)):
    print("  missed:", c)
stray = [s for s in sets if len({n[4:8] if n.startswith("copy") else n[5:9] for n in s}) > 1]
print("sets joining different photos (lookalike scenes): %d" % len(stray))
# The sets the full decode's hashes give by the same rule: pairs at most 6
# bits apart, joined transitively.
names = sorted(full)
parent = {n: n for n in names}
def find(n):
    while parent[n] != n:
        parent[n] = parent[parent[n]]
        n = parent[n]
    return n
for i, a in enumerate(names):
    for b in names[i + 1:]:
        if bin(int(full[a], 16) ^ int(full[b], 16)).count("1") <= 6:
            parent[find(b)] = find(a)
groups = {}
for n in names:
    groups.setdefault(find(n), []).append(n)
want = sorted(sorted(g) for g in groups.values() if len(g) > 1)
print("sets equal to those of the full decode's hashes: %s" %
      ("yes" if want == sorted(sorted(s) for s in sets) else "NO"))
same = sum(1 for n in full if ours.get(n) == full[n])
print("scan hashes equal to the full decode's: %d of %d" % (same, len(full)))
print("reduced-decode hashes equal to the full decode's: %d of %d" %
      (sum(1 for n in full if reduced.get(n) == full[n]), len(full)))
PY
