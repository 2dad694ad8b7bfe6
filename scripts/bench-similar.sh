#!/usr/bin/env bash
# The similar-photo benchmark: writes large JPEGs into a fresh folder and runs
# the scan under Wine twice (cold cache, then warm), beside a plain read of
# the same files, and prints the peak memory.
#   scripts/bench-similar.sh [--photos N] [--side PIXELS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
photos=24 side=4000
while [ $# -gt 0 ]; do
  case "$1" in
    --photos) photos=$2; shift 2 ;;
    --side) side=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
"$here/build.sh" --target similar_bench >/dev/null
"$here/wine-prefix.sh" >/dev/null
build="${VQ_BUILD_DIR:-$here/../build}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/photos"
winpath=$("$here/wine-run" winepath -w "$dir/photos" 2>/dev/null | tr -d '\r')
"$here/wine-run" "$build/bench/similar_bench.exe" "$winpath" --make "$photos" --side "$side"
"$here/wine-run" "$build/bench/similar_bench.exe" "$winpath"
