#!/usr/bin/env bash
# The check-up's wall time under Wine beside the sum of its scans and lists
# run alone in the same program (bench/checkup_bench.py).
#   scripts/bench-checkup.sh [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
"$here/build.sh" --target Velmarind >/dev/null
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2
python3 "$root/bench/checkup_bench.py" --exe "${VQ_BUILD_DIR:-$root/build}/Velmarind.exe" \
  --wine-run "$here/wine-run" --rounds "${1:-3}"
