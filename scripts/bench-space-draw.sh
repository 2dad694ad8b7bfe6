#!/usr/bin/env bash
# Drawing the Space map (blocks, rings, a redraw after a resize) for a folder
# of 10,000 sub-folders in the browser, beside writing 220 bare blocks.
#
#   scripts/bench-space-draw.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" --target Velmarind >/dev/null
build="${VQ_BUILD_DIR:-$root/build}"
VQ_EXE="$build/Velmarind.exe" VQ_WINE_RUN="$root/scripts/wine-run" node "$root/bench/space_draw.js" "$@"
