#!/usr/bin/env bash
# Fails when a user folder of the test prefix (Desktop, Documents, Downloads,
# Music, Pictures, Videos) is still a link or lies outside the prefix: a test
# working there would touch the Linux home of whoever runs the tests.
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
prefix="${VELMARIND_WINEPREFIX:-$scripts/../.wineprefix}"
"$scripts/wine-prefix.sh" >/dev/null
prefix=$(realpath "$prefix")
bad=0
found=0
for user in "$prefix"/drive_c/users/*/; do
  for name in Desktop Documents Downloads Music Pictures Videos; do
    folder="${user}${name}"
    [ -e "$folder" ] || [ -L "$folder" ] || continue
    found=1
    if [ -L "$folder" ]; then
      echo "still a link: $folder -> $(readlink "$folder")" >&2; bad=1
    elif [[ "$(realpath "$folder")" != "$prefix"/* ]]; then
      echo "outside the prefix: $folder -> $(realpath "$folder")" >&2; bad=1
    elif [ ! -d "$folder" ]; then
      echo "not a folder: $folder" >&2; bad=1
    fi
  done
done
[ "$found" = 1 ] || { echo "no user folders found under $prefix/drive_c/users" >&2; exit 1; }
exit $bad
