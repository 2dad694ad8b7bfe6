#!/usr/bin/env bash
# The folder mover's verified transfer (copy, SHA-256 while reading, flush,
# read back and compare) under Wine on folders of mixed files, beside
# "cp -r" plus sha256sum of both trees, natively, on the same folder in the
# same run. Two sizes show whether memory stays flat as the folder grows.
#   scripts/bench-relocate.sh [--mib N]   (the larger size; default 2048)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
mib=2048
while [ $# -gt 0 ]; do
  case "$1" in
    --mib) mib=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
source "$here/bench-common.sh"

"$here/build.sh" --target relocate_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"
bench_prefix
bench_work relocate
bench_map_drive "$work"

gen() { # folder MiB: mixed files of random bytes, mostly small, a few up to 64 MiB
  python3 - "$1" "$2" <<'PY'
import os, random, sys
folder, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(11)
left = mib << 20
n = 0
sizes = [4 << 10, 64 << 10, 1 << 20, 8 << 20, 64 << 20]
weights = [50, 30, 15, 4, 1]
while left > 0:
    size = min(left, rnd.choices(sizes, weights)[0])
    sub = os.path.join(folder, "d%02d" % (n % 37))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % n), "wb") as f:
        f.write(os.urandom(size))
    left -= size
    n += 1
PY
}

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
for size in $((mib / 4)) "$mib"; do
  src="$work/src$size"
  echo "generating $size MiB of mixed files ..."
  gen "$src" "$size"
  sync
  mb=$(du -sb "$src" | awk '{print $1 / 1000000}')
  secs=$(t sh -c "cp -r '$src' '$work/cp$size' && sync && (cd '$src' && find . -type f -print0 | xargs -0 sha256sum) && (cd '$work/cp$size' && find . -type f -print0 | xargs -0 sha256sum)")
  printf 'cp -r + sha256sum x2  %8.1f MB/s  (%.2f s, %.1f MB)  native anchor\n' "$(echo "$mb / $secs" | bc -l)" "$secs" "$mb"
  rm -rf "$work/cp$size"
  "$here/wine-run" "$bin/relocate_bench.exe" "$drive""src$size" "$drive""dst$size" | tr -d '\r'
  rm -rf "$src" "$work/dst$size"
done
