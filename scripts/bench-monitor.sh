#!/usr/bin/env bash
# The monitor's costs: one process sample over made-up snapshots of 300 and
# 500 processes and over the machine's own (beside the bare snapshot and
# system sample), the sampler's share of a core at its 5 s period, and a
# "30d" history query over 32 day files beside a bare line reader.
#   scripts/bench-monitor.sh [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/build.sh" --target monitor_bench >/dev/null
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$here/../.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2
"$here/wine-run" "${VQ_BUILD_DIR:-$here/../build}/bench/monitor_bench.exe" "$@" | tr -d '\r'
