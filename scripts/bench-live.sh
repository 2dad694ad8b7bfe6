#!/usr/bin/env bash
# The live index benchmark. For each size (1,000,000 and 5,000,000 entries by
# default) one process under Wine builds a synthetic index whose root is a
# real folder on C: of the prefix, installs it, and applies batches of 100
# changes (rewritten, new and removed files), timing each batch and counting
# the bytes it copies (the columns of the new record that do not share the
# old one's storage). Beside each figure, measured in the same process:
#   fresh copy a plain copy of the same bytes into newly allocated memory,
#              the floor of any batch that copies its columns (under Wine
#              the first touch of each page costs far more than the copy)
#   warm copy  the same into memory already in use
#   tick       the 2 s between batches (batch time / 2 s)
# then a minute of churn: the batch that comes more than 60 s after the last
# write of the index file, the files the store's folder then holds, a load by
# a fresh store (as after a crash: with whatever change log is kept), a Flush
# that writes the whole index (the anchor), and how
# long LastLiveChange (what the Library and "/api/library/live" ask) and a
# batch wait while such a Flush runs;
# and, in a process of its own, the lookup's anchor: a map from
# "parent/lower-case name" texts to ids for the same entries, against the
# index's child lookup (goal: a fraction of the map).
#   scripts/bench-live.sh [--sizes "N ..."]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
sizes="1000000 5000000"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target live_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/live_bench.exe"
bench_prefix
bench_work live
cdir="$WINEPREFIX/drive_c/vq-bench-live"
cwin='C:\vq-bench-live'
trap 'rm -rf "$cdir"; bench_cleanup' EXIT

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for n in $sizes; do
  echo "=== $n entries"
  rm -rf "$cdir"; mkdir -p "$cdir"
  "$here/wine-run" "$bench" edit "$n" "$cwin" | tr -d '\r'
  "$here/wine-run" "$bench" map "$n" | tr -d '\r'
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
done
