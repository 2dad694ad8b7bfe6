#!/usr/bin/env bash
# The model server's start to first piece and the chat's pieces per second
# under Wine, against the test kit's stand-in server streaming 2,000 pieces
# (by default): through the program's own start, probes and stream reader
# (ai::Chat) beside a bare client of the same stand-in (the process started
# directly, "/health" every 10 ms, the body read raw); rotated order over 5
# rounds (--rounds), medians, the load average of each round.
#   scripts/bench-aiserver.sh [--pieces N] [--rounds N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
pieces=2000
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --pieces) pieces=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target aiserver_bench vq_modelserver >/dev/null
build="${VQ_BUILD_DIR:-$root/build}"
bench_prefix
bench_work aiserver
name="vq-bench-aiserver-$$"
target="$WINEPREFIX/drive_c/$name"
mkdir -p "$target"
cp "$build/tests/modelserver.exe" "$target/modelserver.exe"
bench_on_exit() { rm -rf "$target"; }
export VELMARIND_HOME="C:\\$name\\home"

results="$work/results"
contenders=(program bare)
for r in $(seq "$rounds"); do
  echo "round $r: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for i in 0 1; do
    c=${contenders[$(((i + r - 1) % 2))]}
    line=$("$here/wine-run" "$build/bench/aiserver_bench.exe" "C:\\$name\\modelserver.exe" "$pieces" "$c" | tr -d '\r')
    echo "  $line"
    echo "$line" >>"$results"
  done
done
echo "medians:"
for c in "${contenders[@]}"; do
  first=$(grep "^$c " "$results" | field first_ms | median)
  total=$(grep "^$c " "$results" | field total_ms | median)
  rate=$(grep "^$c " "$results" | sed -n 's/.*pieces_s=\([^ ]*\).*/\1/p' | median)
  echo "  $c: first piece after $first ms, last after $total ms, $rate pieces/s"
done
