#!/usr/bin/env bash
# The file-index benchmark. For each size (1,000,000 and 5,000,000 entries
# by default) it generates one synthetic set of realistic names
# (scripts/gen-index-tree.py), writes it as a folder tree, mapped as a Wine
# drive, and as an NTFS volume image, mapped as a raw drive, and times, each
# a process of its own in an order rotated every round (the figures compared
# are the times inside the process, Wine's start left out, and updatedb's
# whole process; whole-process times are printed too):
#   walk     the index built by walking the tree under Wine
#   table    the index built from the image's master file table under Wine
#   bare     a bare single-threaded FindFirstFileExW walk of the tree under
#            Wine (the walk's anchor: scan_tree_bench --bare 1)
#   updatedb plocate's updatedb over the same tree, natively
# It then times the queries in the process that loaded the index (median
# and p99 of --qruns runs each) beside plocate on the same names (each a
# process of its own, its start included), and prints the index's memory
# per million entries (goal: at most 60 MB) and its size on disk beside
# plocate's database.
#   scripts/bench-index.sh [--sizes "N ..."] [--runs N] [--qruns N] [--seed N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
sizes="1000000 5000000" runs=3 qruns=50 seed=20261218
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --qruns) qruns=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# The anchor: plocate from Debian.
if ! command -v updatedb >/dev/null || ! command -v plocate >/dev/null; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends plocate
fi

"$here/build.sh" --target index_bench --target scan_tree_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/index_bench.exe"
bare="${VQ_BUILD_DIR:-$root/build}/bench/scan_tree_bench.exe"
bench_prefix
bench_work index

# The image and the index files live on C: of the prefix; the image is also
# a raw drive of its own.
cdir="$WINEPREFIX/drive_c/vq-bench-index"
cwin='C:\vq-bench-index'
raw=""
cleanup_index() {
  [ -n "$raw" ] && rm -f "$WINEPREFIX/dosdevices/$raw::"
  rm -rf "$cdir"
  bench_cleanup
}
trap cleanup_index EXIT
for l in y x w v u q p o; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l::" ] && [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then raw=$l; break; fi
done
[ -n "$raw" ] || { echo "no free drive letter for the image" >&2; exit 1; }

now() { date +%s.%N; }
ms_stats() {  # median and p99 of numbers, one a line
  sort -g | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i < NR*0.99) i++; if (i < 1) i=1;
    printf "median %.2f ms, p99 %.2f ms", a[int((NR+1)/2)], a[i]}'
}

for n in $sizes; do
  echo "=== $n entries"
  tree="$work/tree-$n"
  db="$work/plocate-$n.db"
  rm -rf "$cdir"; mkdir -p "$cdir"
  gen=$(python3 "$here/gen-index-tree.py" "$tree" --entries "$n" --spec "$cdir/spec.tsv" --seed "$seed")
  echo "$gen"
  sample=$(echo "$gen" | sed -n 's/.* sample=\(.*\)$/\1/p')
  bench_map_drive "$tree"
  "$here/wine-run" "$bench" image "$cwin\\spec.tsv" "$cwin\\table.img" | tr -d '\r'
  rm -f "$cdir/spec.tsv"
  ln -sfn "$cdir/table.img" "$WINEPREFIX/dosdevices/$raw::"
  rawdrive="${raw^^}:\\"
  sync
  # Warm caches for every contender: one untimed pass each.
  du -s "$tree" >/dev/null
  "$here/wine-run" "$bare" "$drive" --bare 1 >/dev/null

  declare -A secs=() inner=() mem=() peak=()
  run_one() {  # contender round
    local out t0 t1 s
    t0=$(now)
    case $1 in
      walk) out=$("$here/wine-run" "$bench" walk "$drive" "$cwin\\walk" | tr -d '\r'); [[ $out == walk* ]] || { echo "$out" >&2; exit 1; } ;;
      table) out=$("$here/wine-run" "$bench" mft "$rawdrive" "$cwin\\table" | tr -d '\r'); [[ $out == *mft* ]] || { echo "$out" >&2; exit 1; } ;;
      bare) out=$("$here/wine-run" "$bare" "$drive" --bare 1 | tr -d '\r') ;;
      updatedb) rm -f "$db"; updatedb -U "$tree" -o "$db" -l 0 --prunepaths '' --prunenames '' --prunefs '' --prune-bind-mounts no
                out="db_mib=$(echo "$(stat -c %s "$db") / 1048576" | bc -l | xargs printf '%.1f')" ;;
    esac
    t1=$(now)
    s=$(echo "$t1 - $t0" | bc -l)
    secs[$1]+="$s "
    case $1 in
      walk|table) mem[$1]+="$(echo " $out" | field index_mib_per_million) "; peak[$1]+="$(echo " $out" | field peak_mib_per_million) "
                  inner[$1]+="$(echo " $out" | field build_seconds) " ;;
      bare) inner[$1]+="$(echo " $out" | field seconds) " ;;
      updatedb) inner[$1]+="$s " ;;
    esac
    printf 'round %d %-8s process %8.3f s  %s\n' "$2" "$1" "$s" "$(echo "$out" | tail -1)"
  }
  contenders=(walk table bare updatedb)
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < ${#contenders[@]}; k++)); do
      run_one "${contenders[$(((k + r) % ${#contenders[@]}))]}" $((r + 1))
    done
  done
  med() { echo "$1" | tr ' ' '\n' | grep . | median; }
  walk_s=$(med "${secs[walk]}") table_s=$(med "${secs[table]}") bare_s=$(med "${secs[bare]}") upd_s=$(med "${secs[updatedb]}")
  walk_i=$(med "${inner[walk]}") table_i=$(med "${inner[table]}") bare_i=$(med "${inner[bare]}")
  echo "--- build, medians over $runs rounds, inside the process (Wine's start left out; updatedb is a native process)"
  printf 'walked index:      %8.3f s   walk/bare %.2f   walk/updatedb %.2f\n' "$walk_i" \
    "$(echo "$walk_i / $bare_i" | bc -l)" "$(echo "$walk_i / $upd_s" | bc -l)"
  printf 'table index:       %8.3f s   table/bare %.2f   table/updatedb %.2f\n' "$table_i" \
    "$(echo "$table_i / $bare_i" | bc -l)" "$(echo "$table_i / $upd_s" | bc -l)"
  printf 'bare walk (Wine):  %8.3f s\n' "$bare_i"
  printf 'updatedb (native): %8.3f s\n' "$upd_s"
  echo "--- the same as whole processes (Wine's start is in the three Wine figures)"
  printf 'walked %.3f s, table %.3f s, bare %.3f s, updatedb %.3f s\n' "$walk_s" "$table_s" "$bare_s" "$upd_s"
  printf 'index memory: %s MB per million entries (walked), %s (table); process peak per million: %s (walked), %s (table); goal 60\n' \
    "$(med "${mem[walk]}")" "$(med "${mem[table]}")" "$(med "${peak[walk]}")" "$(med "${peak[table]}")"
  printf 'on disk: index %s MiB, plocate database %s MiB\n' \
    "$(echo "$(stat -c %s "$cdir/table/index.gob.gz") / 1048576" | bc -l | xargs printf '%.1f')" \
    "$(echo "$(stat -c %s "$db") / 1048576" | bc -l | xargs printf '%.1f')"

  echo "--- queries over the table index ($qruns runs each, in the process that holds the index)"
  "$here/wine-run" "$bench" query "$cwin\\table" --runs "$qruns" --find "$rawdrive$sample" | tr -d '\r'
  echo "--- plocate on the same names ($qruns runs each, each a process of its own)"
  plocate_q() {  # label args...
    local label=$1; shift
    local list="" count
    count=$(plocate -d "$db" -c "$@" || true)
    for ((q = 0; q < qruns; q++)); do
      local t0 t1
      t0=$(date +%s%N); plocate -d "$db" "$@" >/dev/null || true; t1=$(date +%s%N)
      list+="$(echo "($t1 - $t0) / 1000000" | bc -l) "
    done
    printf 'plocate %-17s count=%-8s %s\n' "$label" "$count" "$(echo "$list" | tr ' ' '\n' | grep . | ms_stats)"
  }
  # Names only (-b) and any case (-i), as the index matches names; the
  # path word is matched against whole paths by both.
  plocate_q one_word -i -b holiday
  plocate_q two_words -i -b holiday 2019
  plocate_q path_word -i projects
  plocate_q kind_by_regex -i -b --regex '\.(jpg|jpeg|png|gif|webp|heic|heif|bmp|tif|tiff|raw|cr2|nef|arw|dng|psd|svg|ico)$'
  plocate_q first_20001 -b -l 20001 .
  echo "(plocate has no size filter or size order: its kind query is the regular expression alone, and the last is its first 20,001 matches)"

  rm -f "$WINEPREFIX/dosdevices/$letter:" "$WINEPREFIX/dosdevices/$raw::"
  letter=""
  rm -rf "$tree" "$db" "$cdir"
  unset secs inner mem peak
done
