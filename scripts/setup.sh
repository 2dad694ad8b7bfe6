#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian packages only.
# Quick when everything is present already; safe to run again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"

packages=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  nlohmann-json3-dev googletest wine wine64 cmake ninja-build dpkg-dev ccache
  ntfs-3g python3 iproute2 chromium
  clang-14 libclang-rt-14-dev zlib1g-dev libstb-dev nasm
)
# The benches' anchors: duplicate finders to compare the duplicate scan with.
packages+=(jdupes fdupes rdfind)
# ... and the host's libjpeg for the similar-photo bench's plain hashes (and
# the native fuzz build of the picture readers).
packages+=(libjpeg62-turbo-dev)
# The PDF tests' fixtures and checks, and the PDF benches' anchors: qpdf,
# img2pdf, Ghostscript (ps2pdf, and pdfwrite for the shrinking bench) and
# poppler's pdfinfo, pdftotext and pdfimages.
packages+=(qpdf img2pdf ghostscript poppler-utils python3-pil)
# The photo bench's anchor: ImageMagick's convert.
packages+=(imagemagick)
# ... and the host's libgcrypt for the native fuzz build of the PDF writer.
packages+=(libgcrypt20-dev)
# The browser tests run on Node 20 or later: its Debian packages only where
# no Node is present (a machine may carry Node and npm from elsewhere).
node_too_old() {
  local major
  major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  [ "$major" -lt 20 ]
}
if command -v node >/dev/null && node_too_old; then
  echo "setup: the browser tests need Node 20 or later on PATH; found $(node --version)" >&2
  exit 1
fi
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

src_list=/etc/apt/sources.list.d/velmarind-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
  # Source entries mirror the machine's own binary entries, so no host is named here.
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"${src_list%.sources}.list.tmp" || true
    [ -s "${src_list%.sources}.list.tmp" ] && "${sudo_cmd[@]}" mv "${src_list%.sources}.list.tmp" "${src_list%.sources}.list" || rm -f "${src_list%.sources}.list.tmp"
  fi
  "${sudo_cmd[@]}" mv "$tmp" "$src_list"
  "${sudo_cmd[@]}" chmod 644 "$src_list"
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Libraries that Debian ships only as source for this target: unpack their
# Debian source packages once; the project's build compiles them for Windows.
fetch_source() { # package, marker file inside the unpacked tree
  local pkg=$1 marker=$2
  if compgen -G "$deps/$pkg-*/$marker" >/dev/null; then return; fi
  mkdir -p "$deps"
  # Try the versions apt knows, newest first: a mirror may lack the newest one.
  local versions ok=0
  versions=$(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV)
  for v in "" $versions; do
    if (cd "$deps" && apt-get source -qq --download-only "$pkg${v:+=$v}" >/dev/null 2>&1); then ok=1; break; fi
  done
  [ $ok -eq 1 ] || { echo "setup: cannot fetch the source package $pkg" >&2; exit 1; }
  (cd "$deps" && for dsc in "$pkg"_*.dsc; do dpkg-source -x "$dsc" >/dev/null; done)
}
fetch_source cpp-httplib httplib.h
fetch_source pugixml src/pugixml.cpp
fetch_source zlib contrib/minizip/unzip.c
fetch_source utf8proc utf8proc.c
fetch_source libjpeg-turbo jdapimin.c

# Debian 12's own nodejs is 18: too old for the browser tests.
if node_too_old; then
  echo "setup: the browser tests need Node 20 or later on PATH; found $(node --version)" >&2
  exit 1
fi

# The browser tests' npm packages, exactly as the lock file pins them; again
# only when the lock file changed since the last install.
if [ ! -f "$root/node_modules/.package-lock.json" ] || [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi

# Debian 12 has no symlink to the posix-thread compiler under a stable name for CMake.
command -v x86_64-w64-mingw32-g++-posix >/dev/null
echo "setup: ok"
