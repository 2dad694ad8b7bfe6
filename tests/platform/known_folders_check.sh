#!/usr/bin/env bash
# Fails when anything under the test prefix's profiles (Desktop, Documents,
# ..., AppData's Templates) is still a link, when a user folder lies outside
# the prefix, or when Wine would be given the real home: a test working there
# would touch the files of whoever runs the tests.
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
"$scripts/wine-prefix.sh" >/dev/null
here="$scripts"
. "$scripts/wine-env.sh"
prefix=$(realpath "$WINEPREFIX")
bad=0
found=0
while IFS= read -r -d '' link; do
  echo "still a link: $link -> $(readlink "$link")" >&2; bad=1
done < <(find "$prefix/drive_c/users" -type l -print0)
for user in "$prefix"/drive_c/users/*/; do
  for name in Desktop Documents Downloads Music Pictures Videos; do
    folder="${user}${name}"
    [ -e "$folder" ] || continue
    found=1
    if [[ "$(realpath "$folder")" != "$prefix"/* ]]; then
      echo "outside the prefix: $folder -> $(realpath "$folder")" >&2; bad=1
    elif [ ! -d "$folder" ]; then
      echo "not a folder: $folder" >&2; bad=1
    fi
  done
done
[ "$found" = 1 ] || { echo "no user folders found under $prefix/drive_c/users" >&2; exit 1; }
case "$(realpath -m "$XDG_DATA_HOME")" in
  "$prefix".home/*) ;;
  *) echo "Wine's Recycle Bin would be $XDG_DATA_HOME/Trash, outside the scratch home" >&2; bad=1 ;;
esac
exit $bad
