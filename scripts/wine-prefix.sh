#!/usr/bin/env bash
# Makes the Wine prefix the tests run in: Windows 10, no display driver,
# and no Z: drive (it would show the whole Linux file system as a fixed drive).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$here/../.wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
lock="$WINEPREFIX.lock"
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$lock"
flock 9
[ -f "$WINEPREFIX/.velmarind-ready" ] && exit 0
wineboot -i >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
rm -f "$WINEPREFIX/dosdevices/z:"
touch "$WINEPREFIX/.velmarind-ready"
