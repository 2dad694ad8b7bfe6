#!/usr/bin/env bash
# The space map through the API: generates the size-tree benchmark's tree
# (200,000 files in 20,000 folders, plus a folder "wide" of 300 sub-folders),
# maps it as a Wine drive, times the direct ScanTree bench on it as the
# anchor, then starts Velmarind.exe and times POST /api/space/scan of the same
# drive until its job has finished (polled every 350 ms, as the interface
# does). Then GET /api/space/node of "wide" (300 children) and GET
# /api/space/lists, each beside bare_server sending the same bytes (the
# anchor: the same listener with no routes and no work), --repeats fetches
# each (the median of one), in a rotated order over --rounds rounds with one
# wineserver kept up throughout and the load average beside each figure.
#   scripts/bench-space-api.sh [--files N] [--dirs N] [--seed N] [--rounds N] [--repeats N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=200000 dirs=20000 seed=20261217 rounds=3 repeats=20
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target scan_tree_bench bare_server Velmarind >/dev/null
build="${VQ_BUILD_DIR:-$root/build}"
exe="${VQ_BENCH_EXE:-$build/Velmarind.exe}"
load_py="$root/bench/server_load.py"
bench_prefix
bench_work space
. "$here/wine-env.sh"
bench_keep_wineserver
name="vq-bench-space-$$"
mkdir -p "$WINEPREFIX/drive_c/$name"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX/drive_c/$name"; bench_cleanup' EXIT
trap 'exit 143' TERM INT

echo "generating $files files in $dirs folders (seed $seed) ..."
python3 "$here/gen-bench-tree.py" "$work/tree" --files "$files" --dirs "$dirs" --seed "$seed"
python3 - "$work/tree/wide" <<'PY'
import os, sys
for i in range(300):
    os.makedirs(os.path.join(sys.argv[1], "sub folder %03d" % i))
    with open(os.path.join(sys.argv[1], "sub folder %03d" % i, "f.bin"), "wb") as f:
        f.truncate(4096 * (i + 1))
PY
sync
bench_map_drive "$work/tree"

echo "--- anchor: ScanTree directly ($drive)"
anchor=$("$here/wine-run" "$build/bench/scan_tree_bench.exe" "$drive" --runs 1 | tr -d '\r')
echo "$anchor"
anchor_secs=$(echo "$anchor" | grep '^scan_tree' | field seconds)

url=$(VELMARIND_HOME="C:\\$name" bench_start "$work/velmarind.out" \
  "$here/wine-run" "$exe" --no-window --port 0)
[ -n "$url" ] || { echo "bench-space-api: Velmarind printed no address" >&2; exit 1; }
vaddr=${url#http://}
vaddr=${vaddr%%/*}
token=${url##*t=}
api() {  # method path [body]
  if [ "$1" = POST ]; then
    curl -s -X POST -H "X-Velmarind-Token: $token" -H "Content-Type: application/json" \
      -d "$3" "http://$vaddr$2"
  else
    curl -s -H "X-Velmarind-Token: $token" "http://$vaddr$2"
  fi
}

echo "--- the same drive through POST /api/space/scan"
t0=$(date +%s.%N)
job=$(api POST /api/space/scan "{\"path\":\"${drive//\\/\\\\}\"}" |
  sed -n 's/.*"jobId":"\([^"]*\)".*/\1/p')
while :; do
  reply=$(api GET "/api/job?id=$job")
  state=$(sed -n 's/.*"state":"\([a-z]*\)".*/\1/p' <<<"$reply")
  [ "$state" = running ] || break
  sleep 0.35
done
secs=$(echo "$(date +%s.%N) - $t0" | bc -l)
echo "api_map state=$state seconds=$secs"
printf 'ScanTree directly: %.3f s; through the API (request to finished job): %.3f s, ratio %.2f\n' \
  "$anchor_secs" "$secs" "$(echo "$secs / $anchor_secs" | bc -l)"
[ "$state" = done ] || exit 1

node="/api/space/node?path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "${drive}wide")"
lists="/api/space/lists"
python3 "$load_py" fetch "$vaddr" "$token" "$node" 1 1 "$work/node.json" >/dev/null
python3 "$load_py" fetch "$vaddr" "$token" "$lists" 1 1 "$work/lists.json" >/dev/null
python3 - "$work/node.json" "$work/lists.json" <<'PY'
import json, sys
node = json.load(open(sys.argv[1], encoding="utf-8"))
lists = json.load(open(sys.argv[2], encoding="utf-8"))
print("node: %d children, %d bytes; lists: %d largest, %d untouched, %d types, %d bytes" % (
    len(node["children"]), len(open(sys.argv[1], "rb").read()), len(lists["largest"] or []),
    len(lists["untouched"] or []), len(lists["ext"] or []), len(open(sys.argv[2], "rb").read())))
if len(node["children"]) < 300:
    sys.exit("the node has fewer than 300 children")
PY
# The bodies go beside the mapped tree for the bare servers to read.
cp "$work/node.json" "$work/lists.json" "$work/tree/"
bnode=$(bench_start "$work/bare-node.out" "$here/wine-run" "$build/bench/bare_server.exe" \
  --body "${drive}node.json")
blists=$(bench_start "$work/bare-lists.out" "$here/wine-run" "$build/bench/bare_server.exe" \
  --body "${drive}lists.json")
bnode=${bnode#http://} && bnode=${bnode%%/*}
blists=${blists#http://} && blists=${blists%%/*}
[ -n "$bnode" ] && [ -n "$blists" ] || { echo "bench-space-api: no bare server" >&2; exit 1; }

run_one() {  # contender: prints the median milliseconds of one fetch
  case "$1" in
    velmarind-node) python3 "$load_py" fetch "$vaddr" "$token" "$node" 1 "$repeats" ;;
    bare-node) python3 "$load_py" fetch "$bnode" "$token" "$node" 1 "$repeats" ;;
    velmarind-lists) python3 "$load_py" fetch "$vaddr" "$token" "$lists" 1 "$repeats" ;;
    bare-lists) python3 "$load_py" fetch "$blists" "$token" "$lists" 1 "$repeats" ;;
  esac | field median_ms
}
contenders=(velmarind-node bare-node velmarind-lists bare-lists)
declare -A ms
bench_rounds "$rounds" median_ms "${contenders[@]}"
echo "--- medians of $rounds rotated rounds (load now $(load))"
for c in "${contenders[@]}"; do printf '%-16s %8.2f ms\n' "$c" "$(kept_median "$c")"; done
printf 'ratio node, Velmarind / bare:  %6.2f\n' "$(kept_ratio velmarind-node bare-node)"
printf 'ratio lists, Velmarind / bare: %6.2f\n' "$(kept_ratio velmarind-lists bare-lists)"
api POST /api/quit '{}' >/dev/null || true
