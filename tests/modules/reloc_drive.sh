#!/usr/bin/env bash
# Gives the test prefix a second drive for the folder-move tests: R: is a
# folder inside the prefix (drive_r), never anything outside it.
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
prefix="${VELMARIND_WINEPREFIX:-$scripts/../.wineprefix}"
"$scripts/wine-prefix.sh" >/dev/null
mkdir -p "$prefix/drive_r"
ln -sfn ../drive_r "$prefix/dosdevices/r:"
echo "reloc_drive: ok"
