#!/usr/bin/env bash
# The size-tree benchmark: builds scan_tree_bench, generates a fixed tree of
# 200,000 files in 20,000 folders on the Linux side, maps it as a Wine drive,
# and times four contenders on the same warm tree, each as a whole process
# timed by this script, in an order rotated every round: ScanTree under Wine,
# the bare listing walk under Wine on 1 and on 2 threads (the two anchors),
# and `du` natively. Prints each round and the medians with ScanTree's ratio
# to each anchor, and the tree's own memory: ScanTree's peak less the peak of
# the 2-thread bare walk, which pays the same process and thread costs.
#   scripts/bench-scan.sh [--files N] [--dirs N] [--seed N] [--runs N] [--scan-exe EXE]
# --scan-exe times the ScanTree of another build's scan_tree_bench.exe (an
# earlier commit, say) against the same anchors.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
files=200000 dirs=20000 seed=20261217 runs=3 scan_exe=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --scan-exe) scan_exe=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target scan_tree_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/scan_tree_bench.exe"
scan_exe=${scan_exe:-$bench}

bench_prefix
bench_work scan

tree="$work/tree"
echo "generating $files files in $dirs folders (seed $seed) ..."
python3 "$here/gen-bench-tree.py" "$tree" --files "$files" --dirs "$dirs" --seed "$seed"

bench_map_drive "$tree"

now() { date +%s.%N; }

# Every contender meets the same warm caches: one untimed pass of each side.
sync
du -s "$tree" >/dev/null
"$here/wine-run" "$bench" "$drive" --bare 1 >/dev/null

declare -A secs peak
run_one() {  # contender round
  local out t0 t1
  t0=$(now)
  case $1 in
    scan) out=$("$here/wine-run" "$scan_exe" "$drive" --runs 1 | tr -d '\r'); [[ $out == *"scan_tree run="* ]] || { echo "$out" >&2; exit 1; } ;;
    bare1) out=$("$here/wine-run" "$bench" "$drive" --bare 1 | tr -d '\r') ;;
    bare2) out=$("$here/wine-run" "$bench" "$drive" --bare 2 | tr -d '\r') ;;
    du) out="du_bytes=$(du -s --apparent-size -B1 "$tree" | cut -f1)" ;;
  esac
  t1=$(now)
  local s; s=$(echo "$t1 - $t0" | bc -l)
  secs[$1]+="$s "
  local p; p=$(echo " $out" | grep -E 'scan_tree|bare_walk' | field peak_mib || true)
  [ -n "$p" ] && peak[$1]+="$p "
  printf 'round %d %-6s process %.3f s  %s\n' "$2" "$1" "$s" "$(echo "$out" | grep -E 'scan_tree|bare_walk|du_bytes' | tail -1)"
}

contenders=(scan bare1 bare2 du)
for ((r = 0; r < runs; r++)); do
  for ((k = 0; k < ${#contenders[@]}; k++)); do
    run_one "${contenders[$(((k + r) % ${#contenders[@]}))]}" $((r + 1))
  done
done

med() { echo "${secs[$1]}" | tr ' ' '\n' | grep . | median; }
medpeak() { echo "${peak[$1]}" | tr ' ' '\n' | grep . | median; }
scan_s=$(med scan) bare1_s=$(med bare1) bare2_s=$(med bare2) du_s=$(med du)
echo "--- medians over $runs rounds (whole processes, Wine start included for all three Wine contenders)"
printf 'ScanTree:          %.3f s, peak %s MiB\n' "$scan_s" "$(medpeak scan)"
printf 'bare walk 1 thread: %.3f s, peak %s MiB\n' "$bare1_s" "$(medpeak bare1)"
printf 'bare walk 2 threads: %.3f s, peak %s MiB\n' "$bare2_s" "$(medpeak bare2)"
printf 'du (native):       %.3f s\n' "$du_s"
printf 'ScanTree / bare 1 thread: %.2f   ScanTree / bare 2 threads: %.2f\n' \
  "$(echo "$scan_s / $bare1_s" | bc -l)" "$(echo "$scan_s / $bare2_s" | bc -l)"
printf "tree's own memory (ScanTree peak less the 2-thread bare walk's): %.1f MiB\n" \
  "$(echo "$(medpeak scan) - $(medpeak bare2)" | bc -l)"
