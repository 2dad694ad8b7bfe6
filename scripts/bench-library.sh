#!/usr/bin/env bash
# The Library benchmark, three figures each beside an anchor of the same run:
#   listing  "/api/library?cat=all&sort=date" over an index of 1,000,000
#            synthetic files, through the server's handler under Wine
#            (bench/library_bench.cpp: the first request, which counts the
#            record, then median and p99 of --runs requests), beside a
#            native "sort" of the same records (time and name, newest first),
#            timed --runs times; and on the same index a pasted page of text
#            (some 40 KB) as the query of "/api/library" and "/api/search",
#            beside two typed words, median of three each
#   thumbs   thumbnail misses and hits (the shell's picture scaled, encoded
#            and stored, then read from the cache) over --thumbs files
#   range    "/api/library/file" of a --mib MiB video with "Range: bytes=1-"
#            fetched by curl from Velmarind.exe under Wine, beside curl of
#            the same file from a bare file server (Python's http.server,
#            native), --runs times each, medians in MiB/s
# The load average is printed first and last.
#   scripts/bench-library.sh [--files N] [--runs N] [--thumbs N] [--mib N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=1000000 runs=15 nthumbs=100 mib=256
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --thumbs) nthumbs=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target library_bench --target Velmarind >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/library_bench.exe"
exe="${VQ_BUILD_DIR:-$root/build}/Velmarind.exe"
bench_prefix
bench_work library
cdir="$WINEPREFIX/drive_c/vq-bench-library"
cwin='C:\vq-bench-library'
pids=()
cleanup_library() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$cdir"
  bench_cleanup
}
trap cleanup_library EXIT
rm -rf "$cdir"; mkdir -p "$cdir/thumbs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

stats() {  # median and p99 of numbers, one a line
  sort -g | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i < NR*0.99) i++; if (i < 1) i=1;
    printf "median %.1f, p99 %.1f", a[int((NR+1)/2)], a[i]}'
}

echo "=== listing: $files files, $runs requests"
"$here/wine-run" "$bench" listing "$files" "$runs" "$cwin\\records.tsv" | tr -d '\r'
list=""
for ((r = 0; r < runs; r++)); do
  t0=$(date +%s%N)
  LC_ALL=C sort -t "$(printf "\t")" -k1,1nr -s -o /dev/null "$cdir/records.tsv"
  t1=$(date +%s%N)
  list+="$(echo "($t1 - $t0) / 1000000" | bc -l) "
done
echo "native sort of the same records (ms): $(echo "$list" | tr ' ' '\n' | grep . | stats)"

echo "=== thumbnails: $nthumbs files, miss then hit"
for ((i = 0; i < nthumbs; i++)); do printf 'jpeg %d' "$i" >"$cdir/thumbs/photo-$(printf '%04d' "$i").jpg"; done
"$here/wine-run" "$bench" thumbs "$cwin\\thumbs" "$nthumbs" | tr -d '\r'

echo "=== range: a $mib MiB file, $runs fetches each"
mkdir -p "$cdir/media"
head -c $((mib * 1048576)) /dev/urandom >"$cdir/media/clip.mp4"
mkdir -p "$cdir/data"
out="$work/exe.out"
VELMARIND_HOME="$cwin\\data" "$here/wine-run" "$exe" --no-window --port 0 >"$out" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q '^http' "$out" && break; sleep 0.2; done
url=$(grep -m1 '^http' "$out" | tr -d '\r')
base=${url%%/?t=*}
token=${url##*t=}
H=(-H "X-Velmarind-Token: $token")
job=$(curl -s "${H[@]}" -H 'Content-Type: application/json' -d '{}' "$base/api/search/build" | sed 's/.*"jobId":"\([^"]*\)".*/\1/')
for _ in $(seq 1 600); do
  curl -s "${H[@]}" "$base/api/job?id=$job" | grep -q '"state":"running"' || break
  sleep 0.5
done
path=$(python3 -c 'import urllib.parse,sys; print(urllib.parse.quote(sys.argv[1], safe=""))' "$cwin\\media\\clip.mp4")
(cd "$cdir/media" && exec python3 -m http.server 0 --bind 127.0.0.1 >"$work/http.out" 2>&1) &
pids+=($!)
for _ in $(seq 1 50); do grep -q 'port' "$work/http.out" && break; sleep 0.1; done
port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.out" | head -1)
rate() {  # url headers...: MiB/s of one fetch of bytes 1-
  local u=$1; shift
  curl -s -o /dev/null -w '%{speed_download}' -H 'Range: bytes=1-' "$@" "$u" | awk '{printf "%.1f", $1 / 1048576}'
}
code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=1-' "${H[@]}" "$base/api/library/file?path=$path")
[ "$code" = 206 ] || { echo "the Library answered $code, not 206" >&2; exit 1; }
ours="" bare=""
for ((r = 0; r < runs; r++)); do
  ours+="$(rate "$base/api/library/file?path=$path" "${H[@]}") "
  bare+="$(rate "http://127.0.0.1:$port/clip.mp4") "
done
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
echo "Velmarind /api/library/file under Wine: $(med "$ours") MiB/s (median of $runs)"
echo "bare file server (python http.server, native): $(med "$bare") MiB/s (median of $runs)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
