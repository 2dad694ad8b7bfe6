#!/usr/bin/env bash
# Figures for permanent removal and the undo hold under Wine, over --rounds
# rounds (3) with one wineserver kept up throughout and the contenders of
# each group in an order rotated every round:
#  - RemoveTree over a tree of 100,000 small files (1,000 folders of 100),
#    beside std::filesystem::remove_all under Wine and native `rm -rf` of
#    identical trees made afresh for each round;
#  - Take + Save and Restore of 10,000 files, beside a bare rename loop of
#    10,000 files of the same kind into a folder beside them and back.
# Every contender runs after its own `sync`, so none meets another's unwritten
# data. Prints each run with the load average, then medians and ratios.
# Usage: scripts/bench-remove.sh [--folders N] [--per N] [--hold-files N] [--rounds N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
folders=1000 per=100 holdfiles=10000 rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --folders) folders=$2; shift 2 ;;
    --per) per=$2; shift 2 ;;
    --hold-files) holdfiles=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target remove_bench >/dev/null
exe="${VQ_BUILD_DIR:-$root/build}/bench/remove_bench.exe"

bench_prefix
# The hold keeps what it takes in "Velmarind Undo" at the root of the
# item's volume: C: of the prefix, where the work folder lies too.
work="$WINEPREFIX/drive_c/vq-bench-remove" letter=""
winbase='C:\vq-bench-remove'
bench_on_exit() { rmdir "$WINEPREFIX/drive_c/Velmarind Undo" 2>/dev/null || true; }
rm -rf "$work"
mkdir -p "$work/home"
trap bench_cleanup EXIT
. "$here/wine-env.sh"
bench_keep_wineserver
export VELMARIND_HOME="$winbase\\home"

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

gen_flat() {  # folder, files: files of 100 bytes
  python3 - "$@" <<'PY'
import os, sys
os.makedirs(sys.argv[1], exist_ok=True)
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "item%05d.dat" % i), "wb") as fh:
        fh.write(b"h" * 100)
PY
}

declare -A secs
now() { date +%s.%N; }
# Runs one contender after a sync; adds its seconds under each figure it
# gives and prints its line with the load average.
run_one() {
  local out t0 key
  sync
  case $1 in
    removetree) out=$("$here/wine-run" "$exe" remove "$winbase\\tree-removetree" | tr -d '\r') ;;
    removeall) out=$("$here/wine-run" "$exe" removeall "$winbase\\tree-removeall" | tr -d '\r') ;;
    rm)
      t0=$(now)
      rm -rf "$work/tree-rm"
      out="rm_rf seconds=$(echo "$(now) - $t0" | bc -l)" ;;
    hold)
      out=$("$here/wine-run" "$exe" hold "$winbase\\hold" | tr -d '\r')
      out+=" back_in_place=$(find "$work/hold" -type f | wc -l)" ;;
    moves) out=$("$here/wine-run" "$exe" moves "$winbase\\moves" | tr -d '\r') ;;
  esac
  while read -r key rest; do
    local s; s=$(echo " $rest" | field seconds)
    [ -n "$s" ] && secs[$key]+="$s "
  done <<<"$out"
  printf 'round %d %-10s load=%-5s %s\n' "$2" "$1" "$(load)" "$(tr '\n' ' ' <<<"$out")"
}

for ((r = 0; r < rounds; r++)); do
  echo "round $((r + 1)): making three trees of $((folders * per)) files and twice $holdfiles files ..."
  rm -rf "$work/tree-removetree" "$work/tree-removeall" "$work/tree-rm" "$work/hold" "$work/moves" "$work/moves-moved"
  for t in removetree removeall rm; do gen_tree "$work/tree-$t" "$folders" "$per"; done
  gen_flat "$work/hold" "$holdfiles"
  gen_flat "$work/moves" "$holdfiles"
  for c in $(rotated "$r" removetree removeall rm); do run_one "$c" $((r + 1)); done
  for c in $(rotated "$r" hold moves); do run_one "$c" $((r + 1)); done
done

med() { tr ' ' '\n' <<<"${secs[$1]:-}" | grep . | median; }
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
echo "--- medians of $rounds rotated rounds (seconds inside each process; load now $(load))"
printf 'RemoveTree of %d files:  %.3f s\n' "$((folders * per))" "$(med remove_tree)"
printf 'remove_all (Wine):        %.3f s\n' "$(med remove_all)"
printf 'rm -rf (native):          %.3f s\n' "$(med rm_rf)"
printf 'RemoveTree / remove_all: %.2f   RemoveTree / rm -rf: %.2f\n' \
  "$(ratio remove_tree remove_all)" "$(ratio remove_tree rm_rf)"
printf 'hold Take + Save of %d files: %.3f s   bare renames aside: %.3f s   ratio %.2f\n' \
  "$holdfiles" "$(med hold_take)" "$(med renames_aside)" "$(ratio hold_take renames_aside)"
printf 'hold Restore:                  %.3f s   bare renames back:  %.3f s   ratio %.2f\n' \
  "$(med hold_restore)" "$(med renames_back)" "$(ratio hold_restore renames_back)"
