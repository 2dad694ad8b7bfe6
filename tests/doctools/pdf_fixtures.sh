#!/usr/bin/env bash
# Makes the PDF fixtures (make_fixtures.py: qpdf, img2pdf, Ghostscript and
# hand-made files) in the given folder and links it into the test prefix as
# C:\vq-pdf. The doctools tests write every PDF they make into its out\
# folder; check_outputs.py then checks those with qpdf and poppler.
set -euo pipefail
out=${1:?usage: pdf_fixtures.sh <output folder>}
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts"
prefix="${VELMARIND_WINEPREFIX:-$scripts/../.wineprefix}"
"$scripts/wine-prefix.sh" >/dev/null
for tool in qpdf img2pdf ps2pdf pdfinfo pdftotext pdfimages; do
  command -v "$tool" >/dev/null || { echo "pdf_fixtures: $tool missing: run scripts/setup.sh" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/out"
# Debian's own Python: it has PIL, which img2pdf needs anyway.
/usr/bin/python3 "$here/make_fixtures.py" "$out"
ln -sfn "$out" "$prefix/drive_c/vq-pdf"
