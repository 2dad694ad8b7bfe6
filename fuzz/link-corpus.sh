#!/usr/bin/env bash
# Makes the kept fuzz inputs of the source tree readable in the test prefix as
# C:\vq-fuzz (the prefix maps no Linux folders otherwise), for the replay test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix="${VELMARIND_WINEPREFIX:-$here/../.wineprefix}"
"$here/../scripts/wine-prefix.sh" >/dev/null
ln -sfn "$here/corpus" "$prefix/drive_c/vq-fuzz"
echo "fuzz corpus: linked"
