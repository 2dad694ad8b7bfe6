#!/usr/bin/env bash
# The self-update download under Wine: a setup program of 200 MB (by default)
# served by a plain local web server, fetched by update::Download (WinHTTP,
# hashed while it streams to disk) with its peak memory at 20 MB and at the
# end, beside curl fetching the same file from the same server in the same run.
#   scripts/bench-update.sh [--mb N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
mb=200
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target update_bench >/dev/null
exe="${VQ_BUILD_DIR:-$root/build}/bench/update_bench.exe"
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2

serve=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-update.XXXXXX")
name="vq-bench-update-$$"
target="$WINEPREFIX/drive_c/$name"
mkdir -p "$target"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$serve" "$target"
}
trap cleanup EXIT

head -c "$((mb * 1000000))" /dev/urandom >"$serve/setup.exe"
size=$(stat -c %s "$serve/setup.exe")
sha=$(sha256sum "$serve/setup.exe" | cut -d' ' -f1)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$serve" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

url="http://127.0.0.1:$port/setup.exe"
curl -s -o /dev/null -w 'curl     %{size_download} bytes in %{time_total} s: %{speed_download} bytes/s\n' "$url"
"$here/wine-run" "$exe" "$url" "$sha" "$size" "C:\\$name" | tr -d '\r'
