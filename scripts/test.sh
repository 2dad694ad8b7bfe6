#!/usr/bin/env bash
# Sets up, builds and runs every test binary under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/wine-prefix.sh"
cd "${VQ_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)" "$@"
