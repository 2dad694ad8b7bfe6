#!/usr/bin/env bash
# Heartbeat throughput and latency of the API server under Wine, beside the
# floor measured in the same run: bare_server, the same listener and worker
# count answering a fixed reply with no guard and no routes.
#
# For 0, 8 and 200 slow clients (half trickle a request head, half a request
# body, one byte a second, connecting again when cut off), each server gets:
#   - a closed loop: wrk, 10 connections polling POST /api/heartbeat as fast
#     as they can (requests per second, p50, p99);
#   - an open loop: POST /api/heartbeat at a fixed rate whatever the replies
#     do, latency counted from when each request was due (p50, p99).
# A last row measures the same while 2 clients keep fetching GET /api/report
# of a kept report of 50,000 items (VQ_BENCH_ITEMS) back to back: from
# Velmarind, and from the floor sending the same bytes.
# The two servers take turns, the first one alternating per row.
#
#   scripts/bench-server.sh [seconds per measure] [open-loop rate per second]
#
# VQ_BENCH_EXE names another build of Velmarind.exe to measure (an older one,
# for a before-and-after comparison); the floor is always this tree's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/scripts"
. "$here/bench-common.sh"
secs=${1:-10}
rate=${2:-500}

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends wrk
fi

"$root/scripts/build.sh" --target Velmarind bare_server >/dev/null
build="${VQ_BUILD_DIR:-$root/build}"
prefix="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
"$root/scripts/wine-prefix.sh"
export WINEPREFIX="$prefix"
load="$root/bench/server_load.py"

name="vq-bench-$$"
data="$prefix/drive_c/$name"
mkdir -p "$data"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  # The servers were started inside command substitutions, so they are no
  # jobs of this shell: end every Wine process of the prefix instead.
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${shots:-}" ] && rm -rf "$shots"
  rm -rf "$data" "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

url=$(VELMARIND_HOME="C:\\$name" bench_start "$work/velmarind.out" \
  "$root/scripts/wine-run" "${VQ_BENCH_EXE:-$build/Velmarind.exe}" --no-window --port 0)
[ -n "$url" ] || { echo "bench-server: Velmarind printed no address" >&2; exit 1; }
vaddr=${url#http://}
vaddr=${vaddr%%/*}
token=${url##*t=}
items=${VQ_BENCH_ITEMS:-50000}
echo "making a kept report of $items screenshots ..."
bench_screenshots "$items"
bench_scan_module "$vaddr" "$token" screenshots
report="/api/report?module=screenshots"
python3 "$load" fetch "$vaddr" "$token" "$report" 1 1 "$data/report.json" >/dev/null
furl=$(bench_start "$work/floor.out" "$root/scripts/wine-run" "$build/bench/bare_server.exe" \
  --body "C:\\$name\\report.json")
[ -n "$furl" ] || { echo "bench-server: bare_server printed no address" >&2; exit 1; }
faddr=${furl#http://}
faddr=${faddr%%/*}

cat >"$work/heartbeat.lua" <<EOF
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Velmarind-Token"] = "$token"
EOF

# Prints "rps p50 p99" of wrk's report, latencies in milliseconds.
closed_loop() { # addr
  wrk -t 2 -c 10 -d "${secs}s" --latency -s "$work/heartbeat.lua" "http://$1/api/heartbeat" |
    awk '
      function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
      /Requests\/sec/ { rps = $2 }
      $1 == "50%" { p50 = ms($2) }
      $1 == "99%" { p99 = ms($2) }
      END { printf "%.0f %.2f %.2f\n", rps, p50, p99 }'
}

# Prints "p50 p99 reached errors" of the open loop.
open_loop() { # addr
  python3 "$load" open "$1" "$token" "$rate" "$secs" |
    awk '{ print $6, $9, $4, $12 }' | sed 's#/s##'
}

measure() { # label addr slow heavy
  local label=$1 addr=$2 slow=$3 heavy=$4 spid= hpid=
  if [ "$slow" -gt 0 ]; then
    python3 "$load" slow "$addr" "$slow" $((2 * secs + 30)) &
    spid=$!
    sleep 3
  fi
  if [ "$heavy" -gt 0 ]; then
    python3 "$load" heavy "$addr" "$token" "$report" "$heavy" $((2 * secs + 30)) >/dev/null &
    hpid=$!
    sleep 2
  fi
  read -r rps p50 p99 < <(closed_loop "$addr")
  read -r op50 op99 reached errors < <(open_loop "$addr")
  [ -n "$spid" ] && { kill "$spid" 2>/dev/null || true; wait "$spid" 2>/dev/null || true; }
  [ -n "$hpid" ] && { kill "$hpid" 2>/dev/null || true; wait "$hpid" 2>/dev/null || true; }
  printf '%s %s %s %s %s %s %s %s\n' "$label" "$rps" "$p50" "$p99" "$op50" "$op99" "$reached" "$errors"
}

echo "Velmarind http://$vaddr and the floor http://$faddr (Wine), $secs s per measure," \
  "open loop at $rate/s"
printf '%-6s %-9s %9s %9s %9s %11s %11s %9s %7s %s\n' slow server "req/s" "p50 ms" "p99 ms" \
  "open p50" "open p99" "reached" errors load
row=0
for slow in 0 8 200 heavy; do
  heavy=0
  [ "$slow" = heavy ] && heavy=2
  if [ $((row % 2)) -eq 0 ]; then order="velmarind floor"; else order="floor velmarind"; fi
  row=$((row + 1))
  declare -A res=()
  for who in $order; do
    if [ "$who" = velmarind ]; then addr=$vaddr; else addr=$faddr; fi
    res[$who]="$(measure "$who" "$addr" "${slow/heavy/0}" "$heavy") $(load)"
  done
  for who in velmarind floor; do
    read -r _ rps p50 p99 op50 op99 reached errors l <<<"${res[$who]}"
    printf '%-6s %-9s %9s %9s %9s %11s %11s %9s %7s %s\n' "$slow" "$who" "$rps" "$p50" "$p99" \
      "$op50" "$op99" "$reached" "$errors" "$l"
  done
  read -r _ vrps vp50 vp99 vop50 vop99 _ <<<"${res[velmarind]}"
  read -r _ frps fp50 fp99 fop50 fop99 _ <<<"${res[floor]}"
  awk -v a="$vrps" -v b="$frps" -v c="$vp50" -v d="$fp50" -v e="$vp99" -v f="$fp99" \
    -v g="$vop50" -v h="$fop50" -v i="$vop99" -v j="$fop99" -v s="$slow" '
      function r(x, y) { return y > 0 ? sprintf("%.2fx", x / y) : "-" }
      BEGIN { printf "%-6s %-9s %9s %9s %9s %11s %11s\n", s, "ratio", r(a, b), r(c, d), r(e, f),
        r(g, h), r(i, j) }'
  unset res
done

curl -s -o /dev/null -X POST -H "X-Velmarind-Token: $token" -H "Content-Type: application/json" \
  -d '{}' "http://$vaddr/api/quit" || true
