#!/usr/bin/env bash
# The forecast's Theil–Sen slope over 960 samples under Wine, beside a full
# sort of the same slopes in the same run.
#   scripts/bench-forecast.sh [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
"$here/build.sh" --target forecast_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2
"$here/wine-run" "$bin/forecast_bench.exe" "${1:-20}" | tr -d '\r'
