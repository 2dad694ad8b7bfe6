#!/usr/bin/env bash
# Figures for Organise under Wine, over --rounds rounds (3) with one
# wineserver kept up throughout and the contenders of each group in an
# order rotated every round:
#  - a preview by what is inside of --pdfs PDFs (2,000) of 1-3 MB, each read
#    for its text, beside a bare read of the same bytes (the listing, then
#    up to the first 3 MiB of each file) and beside the 90 s limit of a
#    preview made while its request waits;
#  - apply and undo of --files small files (10,000) by type, beside a bare
#    MoveFileExW loop of files of the same kind into a folder and back.
# Every contender runs after its own `sync`. Prints each run with the load
# average, then medians and ratios.
# Usage: scripts/bench-organise.sh [--pdfs N] [--files N] [--rounds N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/.."
. "$here/bench-common.sh"
pdfs=2000 files=10000 rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --pdfs) pdfs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$here/build.sh" --target organise_bench >/dev/null
exe="${VQ_BUILD_DIR:-$root/build}/bench/organise_bench.exe"

bench_prefix
work="$WINEPREFIX/drive_c/vq-bench-organise" letter=""
winbase='C:\vq-bench-organise'
rm -rf "$work"
mkdir -p "$work/home"
trap bench_cleanup EXIT
. "$here/wine-env.sh"
bench_keep_wineserver
export VELMARIND_HOME="$winbase\\home"

gen_pdfs() {  # folder, count: PDFs of 1-3 MB whose first page shows a line of text
  python3 - "$@" <<'PY'
import os, random, sys, time
top, n = sys.argv[1], int(sys.argv[2])
os.makedirs(top, exist_ok=True)
rnd = random.Random(7)
lines = ["Statement of account for March", "Your PNR 4521 is confirmed", "Minutes of the meeting",
         "Chapter 3 notes on optics", "A letter to a friend"]
old = time.time() - 86400
for i in range(n):
    text = lines[i % len(lines)]
    body = b"BT /F1 12 Tf 72 720 Td (" + text.encode() + b") Tj ET"
    picture = rnd.randbytes(rnd.randint(1 << 20, 3 << 20))
    pdf = (b"%PDF-1.4\n1 0 obj\n<< /Length " + str(len(body)).encode() + b" >>\nstream\r\n" + body +
           b"\nendstream\nendobj\n2 0 obj\n<< /Subtype /Image /Length " + str(len(picture)).encode() +
           b" >>\nstream\r\n" + picture + b"\nendstream\nendobj\n%%EOF\n")
    path = os.path.join(top, "scan%05d.pdf" % i)
    with open(path, "wb") as fh:
        fh.write(pdf)
    os.utime(path, (old, old))
PY
}

gen_flat() {  # folder, files: files of 100 bytes changed a day ago
  python3 - "$@" <<'PY'
import os, sys, time
os.makedirs(sys.argv[1], exist_ok=True)
old = time.time() - 86400
for i in range(int(sys.argv[2])):
    path = os.path.join(sys.argv[1], "item%05d.dat" % i)
    with open(path, "wb") as fh:
        fh.write(b"h" * 100)
    os.utime(path, (old, old))
PY
}

declare -A secs
run_one() {  # contender, round
  local out key
  sync
  case $1 in
    plan) out=$("$here/wine-run" "$exe" plan "$winbase\\pdfs" | tr -d '\r') ;;
    read) out=$("$here/wine-run" "$exe" read "$winbase\\pdfs" | tr -d '\r') ;;
    apply) out=$("$here/wine-run" "$exe" apply "$winbase\\apply" | tr -d '\r') ;;
    moves) out=$("$here/wine-run" "$exe" moves "$winbase\\moves" | tr -d '\r') ;;
  esac
  while read -r key rest; do
    local s; s=$(echo " $rest" | field seconds)
    [ -n "$s" ] && secs[$key]+="$s "
  done <<<"$out"
  printf 'round %d %-6s load=%-5s %s\n' "$2" "$1" "$(load)" "$(tr '\n' ' ' <<<"$out")"
}

echo "making $pdfs PDFs of 1-3 MB ..."
gen_pdfs "$work/pdfs" "$pdfs"
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/apply" "$work/moves"
  gen_flat "$work/apply" "$files"
  gen_flat "$work/moves" "$files"
  for c in $(rotated "$r" plan read); do run_one "$c" $((r + 1)); done
  for c in $(rotated "$r" apply moves); do run_one "$c" $((r + 1)); done
done

med() { tr ' ' '\n' <<<"${secs[$1]:-}" | grep . | median; }
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
echo "--- medians of $rounds rotated rounds (seconds inside each process; load now $(load))"
printf 'smart preview of %d PDFs: %.3f s   bare read: %.3f s   ratio %.2f   limit 90 s\n' \
  "$pdfs" "$(med plan)" "$(med read)" "$(ratio plan read)"
printf 'apply of %d files:  %.3f s   bare moves there: %.3f s   ratio %.2f\n' \
  "$files" "$(med apply)" "$(med moves_there)" "$(ratio apply moves_there)"
printf 'undo:                %.3f s   bare moves back:  %.3f s   ratio %.2f\n' \
  "$(med undo)" "$(med moves_back)" "$(ratio undo moves_back)"
