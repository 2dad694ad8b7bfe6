#!/usr/bin/env bash
# The PDF reader and writer beside qpdf on the same files, in rotated order
# over --rounds rounds with one wineserver kept up; every run prints its
# wall time (the whole process, Wine's start included), the time inside the
# process and the peak memory, then medians and ratios:
#   join   100 PDFs of 10 pages from four producers (ps2pdf, qpdf's object
#          streams, img2pdf, hand-made) beside `qpdf --empty --pages ... --`
#   odd    the odd pages of a 1,000-page file beside
#          `qpdf in.pdf --pages in.pdf 1-z:odd --`
#   pages  Open and Pages of a 100 MB, a 700 MB and a damaged 100 MB file
#          (its startxref points into the table: both rebuild) beside
#          `qpdf --show-npages`
# Goals: join and odd at most 1.0x qpdf, peak memory at most 2x the input.
#   scripts/bench-pdf.sh [--rounds N] [--parts N] [--big-mb "100 700"]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
rounds=3 parts=100 bigmb="100 700"
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --parts) parts=$2; shift 2 ;;
    --big-mb) bigmb=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
command -v qpdf >/dev/null || { echo "qpdf missing: run scripts/setup.sh" >&2; exit 1; }

"$here/build.sh" --target pdf_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/pdf_bench.exe"
bench_prefix
bench_work pdf
echo "generating $parts parts of 10 pages, a 1,000-page file and files of $bigmb MB ..."
/usr/bin/python3 "$here/gen-bench-pdf.py" "$work" --parts "$parts" --big-mb "$bigmb"
bench_map_drive "$work"
bench_keep_wineserver
cd "$work"
partlist=(parts/*.pdf)
winparts=()
for p in "${partlist[@]}"; do winparts+=("$drive${p//\//\\}"); done
mib() { stat -c %s "$@" | awk '{s += $1} END {printf "%.1f", s / 1048576}'; }

declare -A ms peak inner
# A run's peak MiB (and for ours the time inside the process) is kept in
# files, since run_one runs in a subshell.
ours() {  # contender mode args...
  local c=$1
  shift
  timed "$c" "$here/wine-run" "$bench" "$@"
  local line
  line=$(tr -d '\r' <"$work/$c.out")
  field peak_mib <<<"$line" >>"$work/$c.peak"
  field seconds <<<"$line" | awk '{print $1 * 1000}' >>"$work/$c.inner"
  echo "$(field peak_mib <<<"$line") - $(field start_mib <<<"$line")" | bc >>"$work/$c.grown"
}
theirs() {  # contender qpdf args...
  local c=$1
  shift
  timed "$c" /usr/bin/time -f "%M" -o "$work/$c.kb" qpdf "$@"
  echo "scale=1; $(tail -1 "$work/$c.kb") / 1024" | bc >>"$work/$c.peak"
}
run_one() {
  case "$1" in
    join-ours) ours join-ours join "${drive}joined.pdf" "${winparts[@]}" ;;
    join-qpdf) theirs join-qpdf --empty --pages "${partlist[@]}" -- qjoined.pdf ;;
    odd-ours) ours odd-ours odd "${drive}odd.pdf" "${drive}big1000.pdf" ;;
    odd-qpdf) theirs odd-qpdf big1000.pdf --pages big1000.pdf 1-z:odd -- qodd.pdf ;;
    pages-*-ours) f=${1#pages-}; ours "$1" pages "$drive${f%-ours}.pdf" ;;
    pages-*-qpdf) f=${1#pages-}; theirs "$1" --show-npages "${f%-qpdf}.pdf" ;;
    wine-start) timed wine-start "$here/wine-run" "$bench" ;;
  esac
}
med() { [ -s "$work/$1.$2" ] && median <"$work/$1.$2" || echo "?"; }
report() {  # ours theirs input-MiB
  printf '  %-20s wall %8.1f ms  inside %8.1f ms  peak %s MiB (%s MiB above the idle process)\n' \
    "$1" "$(kept_median "$1")" "$(med "$1" inner)" "$(med "$1" peak)" "$(med "$1" grown)"
  printf '  %-20s wall %8.1f ms                    peak %s MiB\n' "$2" "$(kept_median "$2")" \
    "$(med "$2" peak)"
  printf '  ratios of medians: wall %.2fx qpdf, inside %.2fx qpdf; input %s MiB\n' \
    "$(kept_ratio "$1" "$2")" "$(echo "$(med "$1" inner) / $(kept_median "$2")" | bc -l)" "$3"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "=== Wine's start of the bench program, doing nothing"
bench_rounds "$rounds" ms wine-start
echo "  median $(kept_median wine-start) ms"
echo "=== join: ${#partlist[@]} files, $(mib "${partlist[@]}") MiB"
bench_rounds "$rounds" ms join-ours join-qpdf
report join-ours join-qpdf "$(mib "${partlist[@]}")"
qpdf --check joined.pdf >/dev/null && echo "  qpdf --check of the joined file: ok"
echo "pages: ours $(pdfinfo joined.pdf | sed -n 's/^Pages: *//p'), qpdf's $(pdfinfo qjoined.pdf | sed -n 's/^Pages: *//p')"

echo "=== odd pages of big1000.pdf, $(mib big1000.pdf) MiB"
bench_rounds "$rounds" ms odd-ours odd-qpdf
report odd-ours odd-qpdf "$(mib big1000.pdf)"
echo "pages: ours $(pdfinfo odd.pdf | sed -n 's/^Pages: *//p'), qpdf's $(pdfinfo qodd.pdf | sed -n 's/^Pages: *//p')"

for f in big_*.pdf damaged_*.pdf; do
  name=${f%.pdf}
  echo "=== Open and Pages of $f, $(mib "$f") MiB"
  bench_rounds "$rounds" ms "pages-$name-ours" "pages-$name-qpdf"
  report "pages-$name-ours" "pages-$name-qpdf" "$(mib "$f")"
  echo "pages: ours $(tr -d '\r' <"$work/pages-$name-ours.out" | field pages), qpdf's $(cat "$work/pages-$name-qpdf.out")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
