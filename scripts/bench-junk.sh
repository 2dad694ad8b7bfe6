#!/usr/bin/env bash
# The quick clean-up benchmark: generates a fixture profile whose temporary
# folder holds 100,000 files (in 1,000 folders), plus a browser cache, old
# downloads and a phone backup, maps it as a Wine drive, times ScanJunk under
# Wine with its peak memory, and beside it a bare single-threaded listing
# walk of the same folders.
#   scripts/bench-junk.sh [--files N] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=100000 runs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target junk_bench scan_tree_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"

bench_prefix
bench_work junk

tree="$work/tree"
echo "generating a profile with $files temporary files ..."
python3 - "$tree" "$files" <<'PY'
import os, sys, time
tree, files = sys.argv[1], int(sys.argv[2])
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
old = time.time() - 90 * 86400
for i in range(50):
    p = write(os.path.join(home, "Downloads", "setup%02d.exe" % i), 10000)
    os.utime(p, (old, old))
write(os.path.join(home, "AppData", "Roaming", "Apple Computer", "MobileSync", "Backup", "dev1", "Manifest.db"), 50000)
os.makedirs(os.path.join(tree, "Windows"), exist_ok=True)
os.makedirs(os.path.join(tree, "ProgramData"), exist_ok=True)
PY
sync

bench_map_drive "$tree"

echo "--- ScanJunk under Wine ($runs runs)"
junk_out=$("$here/wine-run" "$bin/junk_bench.exe" "$drive" --runs "$runs" | tr -d '\r')
echo "$junk_out"
echo "--- bare single-threaded listing walk of the same folders under Wine"
bare_out=$("$here/wine-run" "$bin/scan_tree_bench.exe" "$drive" --bare | tr -d '\r' | grep '^bare_walk\|^start')
echo "$bare_out"

junk_secs=$(echo "$junk_out" | grep '^junk_scan' | field seconds)
junk_peak=$(echo "$junk_out" | grep '^junk_scan' | field peak_mib)
bare_secs=$(echo "$bare_out" | grep '^bare_walk' | field seconds)
echo "--- summary (last ScanJunk run)"
printf 'ScanJunk:  %s s, peak %s MiB\n' "$junk_secs" "$junk_peak"
printf 'bare walk: %s s\n' "$bare_secs"
printf 'time ratio ScanJunk/bare walk: %.2f\n' "$(echo "$junk_secs / $bare_secs" | bc -l)"
