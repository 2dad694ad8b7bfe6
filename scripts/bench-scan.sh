#!/usr/bin/env bash
# The size-tree benchmark: builds scan_tree_bench, generates a fixed tree of
# 200,000 files in 20,000 folders on the Linux side, maps it as a Wine drive,
# times ScanTree under Wine (files per second, peak memory), a bare
# single-threaded listing walk under Wine, and `du` natively on the same tree,
# and prints the figures side by side.
#   scripts/bench-scan.sh [--files N] [--dirs N] [--seed N] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
files=200000 dirs=20000 seed=20261217 runs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target scan_tree_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/scan_tree_bench.exe"

export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-scan.XXXXXX")
letter=""
cleanup() {
  [ -n "$letter" ] && rm -f "$WINEPREFIX/dosdevices/$letter:"
  rm -rf "$work"
}
trap cleanup EXIT

tree="$work/tree"
echo "generating $files files in $dirs folders (seed $seed) ..."
python3 "$here/gen-bench-tree.py" "$tree" --files "$files" --dirs "$dirs" --seed "$seed"
sync  # let the new inodes reach the disk before anything is timed

# Map the tree as a free drive letter of the prefix.
for l in t u v w x y r s q p; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
done
[ -n "$letter" ] || { echo "no free drive letter in $WINEPREFIX/dosdevices" >&2; exit 1; }
ln -s "$tree" "$WINEPREFIX/dosdevices/$letter:"
drive="${letter^^}:\\"

now() { date +%s.%N; }
t0=$(now)
du_bytes=$(du -s --apparent-size -B1 "$tree" | cut -f1)
t1=$(now)
du_secs=$(echo "$t1 - $t0" | bc -l)
file_bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s+=$1} END {printf "%.0f", s}')

echo "--- ScanTree under Wine ($drive, $runs runs)"
scan_out=$("$here/wine-run" "$bench" "$drive" --runs "$runs" | tr -d '\r')
echo "$scan_out"
echo "--- bare single-threaded listing walk under Wine"
bare_out=$("$here/wine-run" "$bench" "$drive" --bare | tr -d '\r')
echo "$bare_out"

field() { sed -n "s/.*[[:space:]]$1=\([^[:space:]]*\).*/\1/p" | tail -1; }
scan_bytes=$(echo "$scan_out" | grep '^scan_tree' | field bytes)
scan_secs=$(echo "$scan_out" | grep '^scan_tree' | field seconds)
scan_fps=$(echo "$scan_out" | grep '^scan_tree' | field files_per_sec)
scan_peak=$(echo "$scan_out" | grep '^scan_tree' | field peak_mib)
bare_secs=$(echo "$bare_out" | grep '^bare_walk' | field seconds)

echo "--- summary (last ScanTree run)"
printf 'du -s --apparent-size: %s bytes in %.3f s (files only: %s bytes)\n' "$du_bytes" "$du_secs" "$file_bytes"
printf 'ScanTree:              %s bytes in %s s, %s files/s, peak %s MiB\n' "$scan_bytes" "$scan_secs" "$scan_fps" "$scan_peak"
printf 'bare walk under Wine:  %s s\n' "$bare_secs"
printf 'size ratio ScanTree/du: %.4f (ScanTree/files only: %.4f)\n' \
  "$(echo "$scan_bytes / $du_bytes" | bc -l)" "$(echo "$scan_bytes / $file_bytes" | bc -l)"
printf 'time ratio ScanTree/du: %.2f   ScanTree/bare walk: %.2f\n' \
  "$(echo "$scan_secs / $du_secs" | bc -l)" "$(echo "$scan_secs / $bare_secs" | bc -l)"
