#!/usr/bin/env bash
# Install by extraction under Wine beside `unzip` natively on the same
# package, for a package of 256 MiB and one of 1 GiB: throughput, and the
# peak memory, which must stay flat as the package grows.
#   scripts/bench-msix.sh [--mib "256 1024"]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
sizes="256 1024"
while [ $# -gt 0 ]; do
  case "$1" in
    --mib) sizes=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target msix_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"
bench_prefix
name="vq-bench-msix-$$"
work="$WINEPREFIX/drive_c/$name"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
for mib in $sizes; do
  echo "generating a $mib MiB package ..."
  python3 - "$work/app.msix" "$mib" <<'PY'
import os, random, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
manifest = ('<?xml version="1.0"?><Package><Identity Name="Bench.App" Version="1.0.0.0" '
            'ProcessorArchitecture="x64"/><Properties><DisplayName>Bench App</DisplayName>'
            '</Properties><Applications><Application Id="A" Executable="app.exe" '
            'EntryPoint="Windows.FullTrustApplication"/></Applications></Package>')
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("AppxManifest.xml", manifest)
    z.writestr("app.exe", b"MZ")
    # Half random (stored as it is), half text (compresses): 8 MiB entries.
    for i in range(mib // 8):
        if i % 2:
            data = os.urandom(8 << 20)
        else:
            data = b"".join(b"line %d of asset %d\n" % (rnd.randrange(10**9), i)
                            for _ in range(300000))[: 8 << 20]
        z.writestr("assets/a%04d.bin" % i, data)
PY
  rm -rf "$work/out" "$work/local"
  secs=$(t unzip -q -o "$work/app.msix" -d "$work/out")
  bytes=$(du -sb "$work/out" | cut -f1)
  printf 'unzip    %8.1f MB/s  (%.2f s)  native anchor, %s MiB package\n' \
    "$(echo "$bytes / 1000000 / $secs" | bc -l)" "$secs" "$mib"
  rm -rf "$work/out"
  mkdir -p "$work/local"
  "$here/wine-run" "$bin/msix_bench.exe" "C:\\$name\\app.msix" "C:\\$name\\local" | tr -d '\r'
  rm -rf "$work/local" "$work/app.msix"
done
