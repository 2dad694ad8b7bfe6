#!/usr/bin/env bash
# Sets up, builds and starts Velmarind under Wine without a window of its
# own, and prints the address to open in a browser. Extra arguments go to the
# program (for instance --port 8080). Ctrl+C or the interface's quit ends it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target Velmarind
"$root/scripts/wine-prefix.sh"

out=$(mktemp)
"$root/scripts/wine-run" "${VQ_BUILD_DIR:-$root/build}/Velmarind.exe" --no-window "$@" >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$out"' EXIT INT TERM

# The program prints its address first; without one it has ended (a bad
# option, a port in use: see its message above or its log).
url=
while kill -0 "$pid" 2>/dev/null; do
  url=$(head -1 "$out" | tr -d '\r')
  [ -n "$url" ] && break
  sleep 0.2
done
if [ -z "$url" ]; then
  wait "$pid" && status=0 || status=$?
  exit "$status"
fi
echo "Velmarind is running. Open this address in a browser on this computer:"
echo
echo "    $url"
echo
echo "Press Ctrl+C to stop it."
wait "$pid"
