#!/usr/bin/env bash
# GET /api/report of a kept report of --items items (screenshots, scanned by
# the real Velmarind.exe under Wine) over HTTP, beside bare_server sending
# the same bytes (the anchor: the same listener with no routes and no work).
# Each server is fetched by 1 client and by 4 clients at once (--repeats
# fetches each, the median of one fetch), in a rotated order over --rounds
# rounds with one wineserver kept up throughout; the load average is printed
# beside each figure. Then medians of the rounds and their ratios.
#   scripts/bench-report.sh [--items N] [--rounds N] [--repeats N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
items=50000 rounds=3 repeats=5
while [ $# -gt 0 ]; do
  case "$1" in
    --items) items=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target Velmarind bare_server >/dev/null
build="${VQ_BUILD_DIR:-$root/build}"
exe="${VQ_BENCH_EXE:-$build/Velmarind.exe}"
load_py="$root/bench/server_load.py"
bench_prefix
bench_work report
. "$here/wine-env.sh"
bench_keep_wineserver

name="vq-bench-report-$$"
mkdir -p "$WINEPREFIX/drive_c/$name"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX/drive_c/$name"; bench_cleanup' EXIT
trap 'exit 143' TERM INT

echo "making $items screenshots ..."
bench_screenshots "$items"
url=$(VELMARIND_HOME="C:\\$name" bench_start "$work/velmarind.out" \
  "$here/wine-run" "$exe" --no-window --port 0)
[ -n "$url" ] || { echo "bench-report: Velmarind printed no address" >&2; exit 1; }
vaddr=${url#http://}
vaddr=${vaddr%%/*}
token=${url##*t=}
bench_scan_module "$vaddr" "$token" screenshots
path="/api/report?module=screenshots"
python3 "$load_py" fetch "$vaddr" "$token" "$path" 1 1 "$work/report.json" >/dev/null
python3 - "$work/report.json" "$items" <<'PY'
import json, sys
n = len(json.load(open(sys.argv[1], encoding="utf-8"))["items"])
print("kept report: %d items, %d bytes" % (n, len(open(sys.argv[1], "rb").read())))
if n < int(sys.argv[2]):
    sys.exit("the report has fewer items than asked for")
PY
bench_map_drive "$work"
burl=$(bench_start "$work/bare.out" "$here/wine-run" "$build/bench/bare_server.exe" \
  --body "${drive}report.json")
[ -n "$burl" ] || { echo "bench-report: bare_server printed no address" >&2; exit 1; }
baddr=${burl#http://}
baddr=${baddr%%/*}

run_one() {  # contender: prints the median milliseconds of one fetch
  local addr=$vaddr clients=1
  case "$1" in bare*) addr=$baddr ;; esac
  case "$1" in *4) clients=4 ;; esac
  python3 "$load_py" fetch "$addr" "$token" "$path" "$clients" "$repeats" | field median_ms
}

contenders=(velmarind1 bare1 velmarind4 bare4)
declare -A ms
bench_rounds "$rounds" median_ms "${contenders[@]}"
echo "--- medians of $rounds rotated rounds, GET $path (load now $(load))"
for c in "${contenders[@]}"; do printf '%-11s %9.2f ms\n' "$c" "$(kept_median "$c")"; done
printf 'ratio 1 client, Velmarind / bare:   %6.2f\n' "$(kept_ratio velmarind1 bare1)"
printf 'ratio 4 clients, Velmarind / bare:  %6.2f\n' "$(kept_ratio velmarind4 bare4)"
printf 'ratio Velmarind, 4 clients / 1:     %6.2f\n' "$(kept_ratio velmarind4 velmarind1)"
curl -s -o /dev/null -X POST -H "X-Velmarind-Token: $token" -H "Content-Type: application/json" \
  -d '{}' "http://$vaddr/api/quit" || true
