#!/usr/bin/env bash
# The PDF and photo tools beside the usual programs for the same chores, in
# rotated order over --rounds rounds with one wineserver kept up; every run
# prints its wall time (the whole process, Wine's start included), and then
# come medians, ratios, output sizes and peak memory:
#   fit       --photos camera JPEGs (4000x3000) fitted to 600 px wide and at
#             most 50 KB, in one process, beside ImageMagick's
#             `convert -resize 600x -define jpeg:extent=50kb`, one process a
#             photo as it is used, and `mogrify` with the same options over
#             all of them in one process; every result is checked against
#             its limits
#   compress  a scan of 50 grey pages made smaller (no size asked for) on 2
#             and on 8 workers, beside `gs -sDEVICE=pdfwrite
#             -dPDFSETTINGS=/ebook` and `qpdf --recompress-flate`: time,
#             output size and peak memory
#   topdf     the photos as one PDF on pages of their shape, beside img2pdf
#             (which wraps the JPEGs as they are: time and size)
# Goal: fit at most 1.0x ImageMagick's time with every result within its
# limits.
#   scripts/bench-tools.sh [--rounds N] [--photos N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
rounds=3 photos=100
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --photos) photos=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# The real programs, not a stand-in earlier on PATH.
im_convert=/usr/bin/convert im_mogrify=/usr/bin/mogrify
for tool in "$im_convert" "$im_mogrify" /usr/bin/gs /usr/bin/qpdf /usr/bin/img2pdf /usr/bin/pdfimages; do
  [ -x "$tool" ] || { echo "$tool missing: run scripts/setup.sh" >&2; exit 1; }
done

"$here/build.sh" --target tools_bench >/dev/null
bench="${VQ_BUILD_DIR:-$root/build}/bench/tools_bench.exe"
bench_prefix
bench_work tools
echo "generating $photos photos and a scan of 50 pages ..."
/usr/bin/python3 "$here/gen-bench-tools.py" "$work" --photos "$photos"
bench_map_drive "$work"
bench_keep_wineserver
cd "$work"
mkdir -p out/ours out/convert out/mogrify
photolist=(photos/*.jpg)
winphotos=()
for p in "${photolist[@]}"; do winphotos+=("$drive${p//\//\\}"); done
mib() { stat -c %s "$@" | awk '{s += $1} END {printf "%.1f", s / 1048576}'; }

declare -A ms
# A run's peak MiB is kept in a file, since run_one runs in a subshell.
ours() {  # contender mode args...
  local c=$1
  shift
  timed "$c" "$here/wine-run" "$bench" "$@"
  tr -d '\r' <"$work/$c.out" | field peak_mib >>"$work/$c.peak"
}
theirs() {  # contender command...: peak of the one process
  local c=$1
  shift
  timed "$c" /usr/bin/time -f "%M" -o "$work/$c.kb" "$@"
  echo "scale=1; $(tail -1 "$work/$c.kb") / 1024" | bc >>"$work/$c.peak"
}
convert_each() {  # one convert a photo; the largest peak kept
  local p peak=0 kb
  for p in "${photolist[@]}"; do
    /usr/bin/time -f "%M" -o "$work/convert.kb" "$im_convert" "$p" -resize 600x \
      -define jpeg:extent=50kb "out/convert/$(basename "$p")"
    kb=$(tail -1 "$work/convert.kb")
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$peak" >"$work/convert-each.kb"
}
run_one() {
  case "$1" in
    fit-ours) ours fit-ours fit "${drive}out\\ours" 600 50 "${winphotos[@]}" ;;
    fit-convert)
      timed fit-convert convert_each
      echo "scale=1; $(cat "$work/convert-each.kb") / 1024" | bc >>"$work/fit-convert.peak" ;;
    fit-mogrify) theirs fit-mogrify "$im_mogrify" -path out/mogrify -resize 600x \
      -define jpeg:extent=50kb "${photolist[@]}" ;;
    compress-ours-2) ours compress-ours-2 compress "${drive}out\\smaller2.pdf" 2 "${drive}scan50.pdf" ;;
    compress-ours-8) ours compress-ours-8 compress "${drive}out\\smaller8.pdf" 8 "${drive}scan50.pdf" ;;
    compress-gs) theirs compress-gs /usr/bin/gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite \
      -dPDFSETTINGS=/ebook -sOutputFile=out/gs.pdf scan50.pdf ;;
    compress-qpdf) theirs compress-qpdf /usr/bin/qpdf --recompress-flate scan50.pdf out/qpdf.pdf ;;
    topdf-ours) ours topdf-ours img2pdf "${drive}out\\topdf.pdf" "${winphotos[@]}" ;;
    topdf-img2pdf) theirs topdf-img2pdf /usr/bin/img2pdf "${photolist[@]}" -o out/img2pdf.pdf ;;
  esac
}
med() { [ -s "$work/$1.$2" ] && median <"$work/$1.$2" || echo "?"; }
line() {  # contender output...: its medians and the size of what it wrote
  printf '  %-16s wall %9.1f ms  peak %7s MiB  wrote %s MiB\n' "$1" "$(kept_median "$1")" \
    "$(med "$1" peak)" "$(mib "${@:2}")"
}
ratio() { printf '  %s / %s: %.2fx\n' "$1" "$2" "$(kept_ratio "$1" "$2")"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "=== fit ${#photolist[@]} photos ($(mib "${photolist[@]}") MiB) to 600 px and 50 KB"
bench_rounds "$rounds" ms fit-ours fit-convert fit-mogrify
line fit-ours out/ours/*.jpg
line fit-convert out/convert/*.jpg
line fit-mogrify out/mogrify/*.jpg
ratio fit-ours fit-convert
ratio fit-ours fit-mogrify
echo "  ours: $(tr -d '\r' <"$work/fit-ours.out")"
/usr/bin/python3 - out/ours out/convert out/mogrify <<'PY'
import os, sys
from PIL import Image
for folder in sys.argv[1:]:
    names = sorted(os.listdir(folder))
    outside = [n for n in names if os.path.getsize(os.path.join(folder, n)) > 50 * 1024
               or Image.open(os.path.join(folder, n)).size[0] != 600]
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
    print("  %-12s %d files, %d outside 600 px / 50 KB, sizes %d to %d bytes" %
          (os.path.basename(folder), len(names), len(outside), min(sizes), max(sizes)))
PY

echo "=== make scan50.pdf ($(mib scan50.pdf) MiB, 50 pages) smaller"
bench_rounds "$rounds" ms compress-ours-2 compress-ours-8 compress-gs compress-qpdf
line compress-ours-2 out/smaller2.pdf
line compress-ours-8 out/smaller8.pdf
line compress-gs out/gs.pdf
line compress-qpdf out/qpdf.pdf
ratio compress-ours-2 compress-gs
ratio compress-ours-8 compress-gs
ratio compress-ours-8 compress-qpdf
for f in out/smaller2.pdf out/smaller8.pdf out/gs.pdf; do
  qpdf --check "$f" >/dev/null && echo "  qpdf --check $f: ok, $(pdfinfo "$f" | sed -n 's/^Pages: *//p') pages," \
    "first image $(pdfimages -list "$f" | sed -n 3p | awk '{print $4 "x" $5, $6, $9}')"
done

echo "=== ${#photolist[@]} photos to one PDF"
bench_rounds "$rounds" ms topdf-ours topdf-img2pdf
line topdf-ours out/topdf.pdf
line topdf-img2pdf out/img2pdf.pdf
ratio topdf-ours topdf-img2pdf
qpdf --check out/topdf.pdf >/dev/null && echo "  qpdf --check of ours: ok, $(pdfinfo out/topdf.pdf | sed -n 's/^Pages: *//p') pages"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
