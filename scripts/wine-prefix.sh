#!/usr/bin/env bash
# Makes the Wine prefix the program and the tests run in: Windows 10, no
# display driver, no Z: drive (it would show the whole Linux file system as a
# fixed drive), and profile folders of its own: Wine links Desktop,
# Documents, Downloads, Music, Pictures, Videos and AppData's Templates to the
# Linux home, where a test would touch the files of whoever runs it. Every
# link under the profiles becomes a folder. Web and mail addresses handed to
# the shell go nowhere: Wine would pass them to a browser or mail program of
# the Linux desktop. A prefix made by an older version of this script is
# brought up to date (the version is kept in the ready marker).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
version=4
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

# winebrowser tries only the programs listed here; none of these exists.
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d vq-no-browser /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /d vq-no-mailer /f >/dev/null 2>&1

# Each link under the profiles becomes an empty folder of the prefix. Only
# the link is removed (rm without -r on a link never reaches what it points
# at); find does not follow links, so nothing beyond the prefix is visited.
find "$WINEPREFIX/drive_c/users" -type l -print0 | while IFS= read -r -d '' link; do
  rm -f "$link"
  mkdir -p "$link"
done
for user in "$WINEPREFIX"/drive_c/users/*/; do
  for name in Desktop Documents Downloads Music Pictures Videos; do
    mkdir -p "$user$name"
  done
done
echo "$version" >"$marker"
