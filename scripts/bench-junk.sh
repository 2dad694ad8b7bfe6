#!/usr/bin/env bash
# The quick clean-up benchmark: generates a fixture profile whose temporary
# folder holds 100,000 files (in 1,000 folders), plus a browser cache, old
# downloads and a phone backup, maps it as a Wine drive, and times ScanJunk
# under Wine beside a bare listing walk of the same profile with the
# documented call (FindFirstFileExW) on 1 thread (the anchor) and on 2, and
# with the program's own listing call on 1, each a process of its own, in an
# order rotated every round with one wineserver kept up throughout. Prints
# each run with the load average, then medians, ScanJunk's ratio to each
# walk, its peak memory and the digest of the items it found in every round
# (one digest means every round found the same items; compare it across
# builds).
#   scripts/bench-junk.sh [--files N] [--rounds N] [--junk-exe EXE] [--other-exe EXE]
# --junk-exe times the ScanJunk of another build's junk_bench.exe (an
# earlier commit, say) against the same anchors; --other-exe adds another
# build's as a fifth contender of the same rounds, for a before and after
# in one run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=100000 rounds=3 junk_exe="" other_exe=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --junk-exe) junk_exe=$2; shift 2 ;;
    --other-exe) other_exe=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target junk_bench scan_tree_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"
junk_exe=${junk_exe:-$bin/junk_bench.exe}

bench_prefix
bench_work junk
. "$here/wine-env.sh"
bench_keep_wineserver

tree="$work/tree"
echo "generating a profile with $files temporary files ..."
python3 - "$tree" "$files" <<'PY'
import os, sys
tree, files = sys.argv[1], int(sys.argv[2])
# Fixed times, so the items (and their digest) are the same in every run:
# 2026-01-01 for everything, 2025-07-01 for the old downloads.
when, old = 1767225600, 1751328000
home = os.path.join(tree, "Users", "jo")
local = os.path.join(home, "AppData", "Local")
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"x" * size)
    return path
temp = os.path.join(local, "Temp")
for i in range(files):
    write(os.path.join(temp, "d%04d" % (i // 100), "f%03d.tmp" % (i % 100)), 100 + i % 900)
for i in range(200):
    write(os.path.join(local, "Google", "Chrome", "User Data", "Default", "Cache", "Cache_Data", "f_%06d" % i), 4096)
for i in range(50):
    write(os.path.join(home, "Downloads", "setup%02d.exe" % i), 10000)
write(os.path.join(home, "AppData", "Roaming", "Apple Computer", "MobileSync", "Backup", "dev1", "Manifest.db"), 50000)
os.makedirs(os.path.join(tree, "Windows"), exist_ok=True)
os.makedirs(os.path.join(tree, "ProgramData"), exist_ok=True)
for top, dirs, names in os.walk(tree, topdown=False):
    for n in names:
        t = old if n.startswith("setup") else when
        os.utime(os.path.join(top, n), (t, t))
    os.utime(top, (when, when))
PY
sync
bench_map_drive "$tree"

# Every contender meets the same warm caches: one untimed pass of each side.
"$here/wine-run" "$junk_exe" "$drive" >/dev/null
[ -z "$other_exe" ] || "$here/wine-run" "$other_exe" "$drive" >/dev/null
"$here/wine-run" "$bin/scan_tree_bench.exe" "$drive" --bare 1 >/dev/null

declare -A secs peaks digests
run_one() {  # contender: sets $out to its line and adds its figures
  local s
  case $1 in
    junk) out=$("$here/wine-run" "$junk_exe" "$drive" | tr -d '\r' | grep '^junk_scan') ;;
    other) out=$("$here/wine-run" "$other_exe" "$drive" | tr -d '\r' | grep '^junk_scan') ;;
    bare1) out=$("$here/wine-run" "$bin/scan_tree_bench.exe" "$drive" --bare 1 | tr -d '\r' | grep '^bare_walk') ;;
    bare2) out=$("$here/wine-run" "$bin/scan_tree_bench.exe" "$drive" --bare 2 | tr -d '\r' | grep '^bare_walk') ;;
    bare1q) out=$("$here/wine-run" "$bin/scan_tree_bench.exe" "$drive" --bare 1 --query | tr -d '\r' | grep '^bare_walk') ;;
  esac
  s=$(echo " $out" | field seconds)
  [ -n "$s" ] || { echo "no figure from $1: $out" >&2; exit 1; }
  secs[$1]+="$s "
  if [[ $1 != bare* ]]; then
    peaks[$1]+="$(echo " $out" | field peak_mib) "
    digests[$1]+="$(echo " $out" | field digest) "
  fi
}

contenders=(junk bare1 bare2 bare1q)
[ -n "$other_exe" ] && contenders+=(other)
for ((r = 0; r < rounds; r++)); do
  for c in $(rotated "$r" "${contenders[@]}"); do
    run_one "$c"
    printf 'round %d %-6s load=%-5s %s\n' "$((r + 1))" "$c" "$(load)" "$out"
  done
done

med() { tr ' ' '\n' <<<"${secs[$1]}" | grep . | median; }
bare1_s=$(med bare1) bare2_s=$(med bare2) bare1q_s=$(med bare1q)
echo "--- medians of $rounds rotated rounds (seconds inside each process; load now $(load))"
for c in junk other; do
  [ -n "${secs[$c]:-}" ] || continue
  label=ScanJunk; [ $c = other ] && label="ScanJunk ($other_exe)"
  s=$(med $c)
  printf '%s: %.3f s, peak %s MiB; / bare 1 thread: %.2f; / bare 2 threads: %.2f; / bare 1 thread, own listing: %.2f\n' \
    "$label" "$s" "$(tr ' ' '\n' <<<"${peaks[$c]}" | grep . | median)" \
    "$(echo "$s / $bare1_s" | bc -l)" "$(echo "$s / $bare2_s" | bc -l)" "$(echo "$s / $bare1q_s" | bc -l)"
  printf '  items digest of each round: %s\n' "${digests[$c]}"
done
printf 'bare walk, 1 thread:  %.3f s (the anchor)\n' "$bare1_s"
printf 'bare walk, 2 threads: %.3f s\n' "$bare2_s"
printf 'bare walk, 1 thread, listing with the program'"'"'s own call (NtQueryDirectoryFile): %.3f s\n' "$bare1q_s"
