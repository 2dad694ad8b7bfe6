#!/usr/bin/env bash
# Sets up, builds and runs every test binary under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/wine-prefix.sh"
cd "${VQ_BUILD_DIR:-$root/build}"
# A test binary whose Wine process stalls is killed at its time-out and run
# once more; a real failure fails both times.
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@"
