#!/usr/bin/env bash
# The compression analysis of a fixed tree of 200,000 files in 20,000
# folders under Wine beside the bare walk of the same tree in the same run.
#   scripts/bench-compress.sh [--files N] [--dirs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=200000 dirs=20000
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target compress_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"
bench_prefix
bench_work compress
echo "generating $files files in $dirs folders ..."
python3 "$here/gen-bench-tree.py" "$work/tree" --files "$files" --dirs "$dirs"
bench_map_drive "$work/tree"
"$here/wine-run" "$bin/compress_bench.exe" "$drive" | tr -d '\r'
