#!/usr/bin/env bash
# Heartbeat throughput of the API server under Wine: 10 clients poll
# POST /api/heartbeat as fast as they can while another client keeps a slow
# request open (it sends a request body one byte per second, holding its
# worker the whole time). Prints requests per second and the latency
# percentiles of the heartbeat (wrk --latency).
#
#   scripts/bench-server.sh [seconds] [slow clients]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-15}
slow=${2:-1}

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends wrk
fi

"$root/scripts/build.sh" --target Velmarind >/dev/null
exe="${VQ_BUILD_DIR:-$root/build}/Velmarind.exe"
prefix="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
"$root/scripts/wine-prefix.sh"

name="vq-bench-$$"
data="$prefix/drive_c/$name"
mkdir -p "$data"
work=$(mktemp -d)
pid=
cleanup() {
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$data" "$work"
}
trap cleanup EXIT

VELMARIND_HOME="C:\\$name" "$root/scripts/wine-run" "$exe" --no-window --port 0 >"$work/out" 2>/dev/null &
pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/out" ] && break
  sleep 0.1
done
url=$(head -1 "$work/out" | tr -d '\r')
[ -n "$url" ] || { echo "bench-server: the program printed no address" >&2; exit 1; }
addr=${url#http://}
addr=${addr%%/*}
token=${url##*t=}
echo "server: http://$addr (Wine), $secs s, $slow slow client(s)"

# The slow clients: a POST whose body never finishes arriving.
for _ in $(seq 1 "$slow"); do
  python3 - "$addr" "$token" "$secs" <<'EOF' &
import socket, sys, time
host, port = sys.argv[1].split(":")
s = socket.create_connection((host, int(port)))
s.sendall(("POST /api/show HTTP/1.1\r\nHost: %s\r\nX-Velmarind-Token: %s\r\n"
           "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n"
           % (sys.argv[1], sys.argv[2])).encode())
end = time.monotonic() + float(sys.argv[3]) + 5
while time.monotonic() < end:
    s.sendall(b" ")
    time.sleep(1)
EOF
done
sleep 1

cat >"$work/heartbeat.lua" <<EOF
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Velmarind-Token"] = "$token"
EOF
wrk -t 2 -c 10 -d "${secs}s" --latency -s "$work/heartbeat.lua" "http://$addr/api/heartbeat"

# The slow request was still being served the whole time: quit cleanly.
curl -s -o /dev/null -X POST -H "X-Velmarind-Token: $token" -H "Content-Type: application/json" \
  -d '{}' "http://$addr/api/quit" || true
wait "$pid" 2>/dev/null || true
pid=
