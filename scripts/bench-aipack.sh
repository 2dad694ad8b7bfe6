#!/usr/bin/env bash
# One AI pack file of 200 MB (by default) from a local pack server that
# answers Range requests (bench/pack_server.py, 127.0.0.1 only): the pack's
# own download under Wine (WinHTTP into "<name>.part", hashed at the end)
# beside curl fetching the same file from the same server, whole and resumed
# from a ".part" cut at half; rotated order over 3 rounds (--rounds), medians,
# with the load average of each round.
#   scripts/bench-aipack.sh [--mb N] [--rounds N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
mb=200
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target aipack_bench >/dev/null
exe="${VQ_BUILD_DIR:-$root/build}/bench/aipack_bench.exe"
bench_prefix
bench_work aipack
name="vq-bench-aipack-$$"
target="$WINEPREFIX/drive_c/$name"
mkdir -p "$target" "$work/serve"
server=""
bench_on_exit() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$target"
}

file="$work/serve/model.gguf"
head -c "$((mb * 1000000))" /dev/urandom >"$file"
size=$(stat -c %s "$file")
half=$((size / 2))
sha=$(sha256sum "$file" | cut -d' ' -f1)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/bench/pack_server.py" "$work/serve" "$port" &
server=$!
url="http://127.0.0.1:$port/model.gguf"
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done

peak() {  # command...: prints "secs peak_mib" of a native command
  /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%s %.1f", $1, $2 / 1024}'
}

run() {  # contender: one measurement, "name secs peak_mib"
  case "$1" in
    wine-full)
      "$here/wine-run" "$exe" "$url" "$sha" "$size" "C:\\$name" full | tr -d '\r' |
        awk '{split($2,a,"="); split($4,b,"="); print "wine-full", a[2], b[2]}' ;;
    wine-resume)
      head -c "$half" "$file" >"$target/model.gguf.part"
      "$here/wine-run" "$exe" "$url" "$sha" "$size" "C:\\$name" resume | tr -d '\r' |
        awk '{split($2,a,"="); split($4,b,"="); print "wine-resume", a[2], b[2]}' ;;
    curl-full)
      echo "curl-full $(peak curl -s -o "$work/curl.out" "$url")" ;;
    curl-resume)
      head -c "$half" "$file" >"$work/curl.out"
      echo "curl-resume $(peak curl -s -C - -o "$work/curl.out" "$url")"
      cmp -s "$work/curl.out" "$file" || echo "curl-resume gave another file" >&2 ;;
  esac
}

contenders=(wine-full curl-full wine-resume curl-resume)
results="$work/results"
echo "file: $size bytes, resumed from $half"
for r in $(seq "$rounds"); do
  echo "round $r: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  n=${#contenders[@]}
  for i in $(seq 0 $((n - 1))); do
    c=${contenders[$(((i + r - 1) % n))]}
    line=$(run "$c")
    echo "  $line"
    echo "$line" >>"$results"
  done
done
echo "medians (seconds, peak MiB):"
for c in "${contenders[@]}"; do
  secs=$(awk -v c="$c" '$1 == c {print $2}' "$results" | median)
  mem=$(awk -v c="$c" '$1 == c {print $3}' "$results" | median)
  echo "  $c: $secs s, $mem MiB"
done
