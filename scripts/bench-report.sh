#!/usr/bin/env bash
# GET /api/report of a kept report of 50,000 items, in the process: reply
# time and the longest hold of the server's lock, beside the time to write
# the same report's JSON with no server (the anchor).
#   scripts/bench-report.sh [--items N] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/build.sh" --target report_bench >/dev/null
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$here/../.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2
"$here/wine-run" "${VQ_BUILD_DIR:-$here/../build}/bench/report_bench.exe" "$@" | tr -d '\r'
