#!/usr/bin/env bash
# Sets up, builds and starts Velmarind under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target Velmarind
exec "$root/scripts/wine-run" "${VQ_BUILD_DIR:-$root/build}/Velmarind.exe" "$@"
