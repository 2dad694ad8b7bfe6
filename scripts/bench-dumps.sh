#!/usr/bin/env bash
# The dump finder's whole-file SHA-256 and Deflate-9 ZIP packing on a 1 GiB
# SQL dump under Wine, beside sha256sum and gzip -9 on the same file.
#   scripts/bench-dumps.sh [--mib N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
mib=1024
while [ $# -gt 0 ]; do
  case "$1" in
    --mib) mib=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target dumps_bench >/dev/null
bin="${VQ_BUILD_DIR:-$root/build}/bench"
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2

name="vq-bench-dumps-$$"
work="$WINEPREFIX/drive_c/$name"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

echo "generating a $mib MiB SQL dump ..."
python3 - "$work/dump.sql" "$mib" <<'PY'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "shop", "order", "customer", "paid", "open"]
with open(path, "wb") as f:
    row = 0
    for _ in range(mib):
        lines = []
        size = 0
        while size < 1 << 20:
            line = "INSERT INTO `orders` VALUES (%d,'%s','%s',%d.%02d,'2024-%02d-%02d');\n" % (
                row, rnd.choice(words), rnd.choice(words) + str(rnd.randrange(10**6)),
                rnd.randrange(10000), rnd.randrange(100), rnd.randrange(1, 13), rnd.randrange(1, 29))
            lines.append(line)
            size += len(line)
            row += 1
        f.write("".join(lines).encode()[: 1 << 20])
PY
ln "$work/dump.sql" "$work/link.sql"

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
mb=$(echo "$mib * 1048576 / 1000000" | bc -l)
secs=$(t sha256sum "$work/dump.sql")
printf 'sha256sum      %8.1f MB/s  (%.2f s)  native anchor\n' "$(echo "$mb / $secs" | bc -l)" "$secs"
secs=$(t sh -c "gzip -9 -c '$work/dump.sql' >/dev/null")
printf 'gzip -9        %8.1f MB/s  (%.2f s)  native anchor\n' "$(echo "$mb / $secs" | bc -l)" "$secs"
"$here/wine-run" "$bin/dumps_bench.exe" "C:\\$name\\dump.sql" "C:\\$name\\link.sql" | tr -d '\r'
