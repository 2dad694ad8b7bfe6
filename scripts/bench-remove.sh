#!/usr/bin/env bash
# Figures for permanent removal and the undo hold under Wine:
#  - RemoveTree over a tree of 100,000 small files (1,000 folders of 100),
#    printed beside std::filesystem::remove_all under Wine and native
#    `rm -rf` of identical trees made in the same run;
#  - Take + Save and Restore of 10,000 files, beside a bare rename loop of
#    10,000 files of the same kind into a folder beside them and back.
# Every contender runs after its own `sync`, so none meets another's unwritten
# data.
# Usage: scripts/bench-remove.sh [folders] [files-per-folder] [hold-files]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folders=${1:-1000}
per=${2:-100}
holdfiles=${3:-10000}

"$root/scripts/build.sh" --target remove_bench >/dev/null
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
[ -f "$WINEPREFIX/.velmarind-ready" ] || "$root/scripts/wine-prefix.sh"
exe="$root/build/bench/remove_bench.exe"

base="$WINEPREFIX/drive_c/vq-bench-remove"   # C:\vq-bench-remove
winbase='C:\vq-bench-remove'
rm -rf "$base"
mkdir -p "$base/home"
trap 'rm -rf "$base"; rmdir "$WINEPREFIX/drive_c/Velmarind Undo" 2>/dev/null || true' EXIT

gen_tree() {  # folder, folders, files per folder: small files of 64 bytes
    python3 - "$@" <<'PY'
import os, sys
top, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = b"x" * 64
for d in range(folders):
    sub = os.path.join(top, "d%04d" % (d // 100), "e%04d" % d)
    os.makedirs(sub, exist_ok=True)
    for f in range(per):
        with open(os.path.join(sub, "file%05d.txt" % f), "wb") as fh:
            fh.write(data)
PY
}

echo "making three trees of $((folders * per)) files..."
gen_tree "$base/tree-removetree" "$folders" "$per"
gen_tree "$base/tree-removeall" "$folders" "$per"
gen_tree "$base/tree-rm" "$folders" "$per"

export VELMARIND_HOME="$winbase\\home"
sync
"$root/scripts/wine-run" "$exe" remove "$winbase\\tree-removetree" | tr -d '\r'
sync
"$root/scripts/wine-run" "$exe" removeall "$winbase\\tree-removeall" | tr -d '\r'
sync
start=$(date +%s.%N)
rm -rf "$base/tree-rm"
end=$(date +%s.%N)
printf 'rm -rf (native Linux): %d files in %.2f s\n' "$((folders * per))" "$(echo "$end - $start" | bc)"

echo "making twice $holdfiles files for the undo hold and the bare renames..."
for d in hold moves; do
  mkdir -p "$base/$d"
  python3 - "$base/$d" "$holdfiles" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "item%05d.dat" % i), "wb") as fh:
        fh.write(b"h" * 100)
PY
done
sync
"$root/scripts/wine-run" "$exe" moves "$winbase\\moves" | tr -d '\r'
sync
"$root/scripts/wine-run" "$exe" hold "$winbase\\hold" | tr -d '\r'
left=$(find "$base/hold" -type f | wc -l)
echo "files back in place after Restore: $left of $holdfiles"
