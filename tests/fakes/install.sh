#!/usr/bin/env bash
# Puts the fake program into the test prefix as C:\vq-fakes\fake.exe, where
# the tests copy it under the names of the programs it plays; any further
# program given goes beside it under its own file name, but the WebView2
# stand-in goes where a runtime keeps its client library, under
# C:\vq-fakes\webview2.
set -euo pipefail
exe=${1:?usage: install.sh <fake.exe> [other.exe ...]}
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
prefix="${VELMARIND_WINEPREFIX:-$scripts/../.wineprefix}"
"$scripts/wine-prefix.sh" >/dev/null
mkdir -p "$prefix/drive_c/vq-fakes"
cp -f "$exe" "$prefix/drive_c/vq-fakes/fake.exe"
shift
for other in "$@"; do
  dest="$prefix/drive_c/vq-fakes"
  [ "$(basename "$other")" = EmbeddedBrowserWebView.dll ] && dest="$dest/webview2/EBWebView/x64"
  mkdir -p "$dest"
  cp -f "$other" "$dest/$(basename "$other")"
done
