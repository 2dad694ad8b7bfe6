#!/usr/bin/env bash
# The master file table benchmark: writes a synthetic volume image of a table
# of 1,000,000 records (folders, files, hard links, free records, extension
# records behind attribute lists) to disk, maps it as a raw drive of the Wine
# prefix, and times, each as its own process and in an order rotated every
# round: the real reader on the drive followed by the size tree, and a plain
# read of the image in 4 MiB pieces (the anchor). Short (12-character) and
# long (30-40-character) names each get their own image. Prints every round,
# the medians, the ratio to the anchor and the peak bytes per record.
#   scripts/bench-mft.sh [--records N] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
records=1000000 runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --records) records=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target mft_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/mft_bench.exe"
bench_prefix

dir="$WINEPREFIX/drive_c/vq-bench-mft"
win='C:\vq-bench-mft'
letter=""
cleanup() {
  [ -n "$letter" ] && rm -f "$WINEPREFIX/dosdevices/$letter::"
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir"
for l in x w v u t r q; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l::" ] && [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
done
[ -n "$letter" ] || { echo "no free drive letter in $WINEPREFIX/dosdevices" >&2; exit 1; }
drive="${letter^^}:\\"

now() { date +%s.%N; }

for long in 0 1; do
  echo "=== $records records, $([ $long = 1 ] && echo "long (30-40 character)" || echo "short (12 character)") names"
  "$here/wine-run" "$bench" write "$win\\table.img" --records "$records" --long-names "$long" | tr -d '\r'
  ln -sfn "$dir/table.img" "$WINEPREFIX/dosdevices/$letter::"
  sync
  "$here/wine-run" "$bench" plain "$win\\table.img" >/dev/null  # warm: both sides read from the cache
  reads="" trees="" totals="" plains="" peaks="" per=""
  for ((r = 0; r < runs; r++)); do
    for k in 0 1; do
      if [ $(((k + r) % 2)) = 0 ]; then
        t0=$(now); out=$("$here/wine-run" "$bench" read "$drive" | tr -d '\r'); t1=$(now)
        echo "round $((r + 1)) read  process $(echo "$t1 - $t0" | bc -l | xargs printf '%.3f') s  $out"
        [[ $out == mft* ]] || exit 1
        reads+="$(echo " $out" | field read_seconds) "; trees+="$(echo " $out" | field tree_seconds) "
        totals+="$(echo " $out" | field total_seconds) "; peaks+="$(echo " $out" | field peak_mib) "
        per+="$(echo " $out" | field peak_bytes_per_record) "
      else
        t0=$(now); out=$("$here/wine-run" "$bench" plain "$win\\table.img" | tr -d '\r'); t1=$(now)
        echo "round $((r + 1)) plain process $(echo "$t1 - $t0" | bc -l | xargs printf '%.3f') s  $out"
        plains+="$(echo " $out" | field seconds) "
      fi
    done
  done
  m() { echo "$1" | tr ' ' '\n' | grep . | median; }
  printf 'medians: read %.3f s, tree %.3f s, read+tree %.3f s, plain read %.3f s; (read+tree)/plain %.2f; peak %s MiB = %s bytes per record\n' \
    "$(m "$reads")" "$(m "$trees")" "$(m "$totals")" "$(m "$plains")" \
    "$(echo "$(m "$totals") / $(m "$plains")" | bc -l)" "$(m "$peaks")" "$(m "$per")"
  rm -f "$WINEPREFIX/dosdevices/$letter::" "$dir/table.img"
done
