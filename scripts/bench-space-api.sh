#!/usr/bin/env bash
# The space map through the API: generates the size-tree benchmark's tree
# (200,000 files in 20,000 folders), maps it as a Wine drive, times the
# direct ScanTree bench on it as the anchor, then starts Velmarind.exe and
# times POST /api/space/scan of the same drive until its job has finished
# (polled every 350 ms, as the interface does). Prints both and their ratio.
#   scripts/bench-space-api.sh [--files N] [--dirs N] [--seed N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
files=200000 dirs=20000 seed=20261217
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target scan_tree_bench >/dev/null
"$here/build.sh" --target Velmarind >/dev/null
build="${VQ_BUILD_DIR:-$root/build}"
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-space.XXXXXX")
letter=""
cleanup() {
  [ -n "$letter" ] && rm -f "$WINEPREFIX/dosdevices/$letter:"
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating $files files in $dirs folders (seed $seed) ..."
python3 "$here/gen-bench-tree.py" "$work/tree" --files "$files" --dirs "$dirs" --seed "$seed"
sync
for l in t u v w x y r s q p; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
done
[ -n "$letter" ] || { echo "no free drive letter in $WINEPREFIX/dosdevices" >&2; exit 1; }
ln -s "$work/tree" "$WINEPREFIX/dosdevices/$letter:"
drive="${letter^^}:\\"

echo "--- anchor: ScanTree directly ($drive)"
anchor=$("$here/wine-run" "$build/bench/scan_tree_bench.exe" "$drive" --runs 1 | tr -d '\r')
echo "$anchor"
anchor_secs=$(echo "$anchor" | grep '^scan_tree' | sed -n 's/.*[[:space:]]seconds=\([^[:space:]]*\).*/\1/p' | tail -1)

echo "--- the same drive through POST /api/space/scan"
python3 - "$build/Velmarind.exe" "$here/wine-run" "$drive" "$anchor_secs" <<'PY'
import json, os, re, sys, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(sys.argv[2])), "..", "tests", "blackbox"))
import server_blackbox as sb

class Args: pass
sb.ARGS = Args()
sb.ARGS.exe, sb.ARGS.wine_run, drive, anchor = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
data = sb.DataFolder()
prog = sb.Program(data, "--no-window", "--port", "0")
try:
    m = re.fullmatch(r"http://(127\.0\.0\.1:\d+)/\?t=([0-9a-f]+)", prog.first_line() or "")
    addr, token = m.group(1), m.group(2)
    def call(method, path, body=None):
        h = {"X-Velmarind-Token": token}
        if method == "POST":
            h["Content-Type"] = "application/json"
        _, _, reply = sb.request(addr, method, path, headers=h,
                                 body=None if body is None else json.dumps(body).encode())
        return json.loads(reply)
    t0 = time.monotonic()
    job = call("POST", "/api/space/scan", {"path": drive})["jobId"]
    while True:
        reply = call("GET", "/api/job?id=" + job)
        if reply["job"]["state"] != "running":
            break
        time.sleep(0.35)
    secs = time.monotonic() - t0
    res = reply["result"] or {}
    print("api_map state=%s files=%s dirs=%s size=%s tookMs=%s fast=%s seconds=%.3f" % (
        reply["job"]["state"], res.get("files"), res.get("dirs"), res.get("size"),
        res.get("tookMs"), res.get("fast"), secs))
    print("--- summary")
    print("ScanTree directly:         %.3f s" % anchor)
    print("through the API (request to finished job): %.3f s, ratio %.2f" % (secs, secs / anchor))
    call("POST", "/api/quit", {})
    prog.wait(30)
finally:
    prog.kill()
    data.remove()
PY
