#!/usr/bin/env bash
# Makes the Wine prefix the tests run in: Windows 10, no display driver,
# no Z: drive (it would show the whole Linux file system as a fixed drive),
# and user folders of its own: Wine links Desktop, Documents, Downloads,
# Music, Pictures and Videos to the Linux home, where a test would touch the
# files of whoever runs it. A prefix made by an older version of this script
# is brought up to date (the version is kept in the ready marker).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$here/../.wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
version=2
marker="$WINEPREFIX/.velmarind-ready"
lock="$WINEPREFIX.lock"
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$lock"
flock 9
[ -f "$marker" ] && [ "$(cat "$marker")" = "$version" ] && exit 0

if [ ! -f "$marker" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w
  rm -f "$WINEPREFIX/dosdevices/z:"
fi

# Each known folder becomes an empty folder of the prefix. Only the link is
# removed (rm without -r on a link never reaches what it points at).
for user in "$WINEPREFIX"/drive_c/users/*/; do
  for name in Desktop Documents Downloads Music Pictures Videos; do
    folder="$user$name"
    if [ -L "$folder" ]; then
      rm -f "$folder"
    fi
    mkdir -p "$folder"
  done
done
echo "$version" >"$marker"
