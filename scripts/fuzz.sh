#!/usr/bin/env bash
# Builds the fuzz targets natively (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given seconds, three at a
# time. New inputs go to build-fuzz/corpus/<target>; inputs that crash or
# break a property are saved in build-fuzz/findings/<target>/: copy each into
# fuzz/corpus/<target>/regressions so the tests replay it.
#   scripts/fuzz.sh [seconds]     (default 60)
#   scripts/fuzz.sh --seeds       regenerate the builder and image seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${VQ_FUZZ_DIR:-$root/build-fuzz}"
"$root/scripts/setup.sh" >/dev/null

if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fi
cmake --build "$out" -- -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" >/dev/null

if [ "${1:-}" = "--seeds" ]; then
  "$out/make_seeds" "$root/fuzz/corpus" "$root/build/mft-images"
  exit 0
fi

seconds=${1:-60}
if [[ ! $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds] | --seeds" >&2
  exit 2
fi
# One target a line.
targets=(
  json
  time
  path
  gunzip
  mft_image
  mft_records
  names
  myini
  app_files
  tool_output
  winget
  pictures
  http_request
  index_file
  packages
  http_content
  steam_files
  office_zip
  pdf_text
  pdf_parse
  pdf_pages
  pdf_join
)
mkdir -p "$out/logs"

run_one() { # target seconds
  local t=$1 s=$2
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  local kept=()
  for d in seeds regressions; do
    [ -d "$root/fuzz/corpus/$t/$d" ] && kept+=("$root/fuzz/corpus/$t/$d")
  done
  # Fork mode keeps going after a finding, so a run lasts its whole time and
  # every finding of it is saved.
  "$out/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$s" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/findings/$t/" \
    "$out/corpus/$t" "${kept[@]}" \
    >"$out/logs/$t.log" 2>&1 || true
}
export -f run_one
export out root
printf '%s\n' "${targets[@]}" | xargs -P 3 -I{} bash -c "run_one {} $seconds"

echo "target        executions   cov    ft     findings"
for t in "${targets[@]}"; do
  last=$(grep -E '^#[0-9]+: cov:' "$out/logs/$t.log" | tail -1 || true)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$out/findings/$t" -type f | wc -l)
  printf '%-13s %-12s %-6s %-6s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
done
pending=$(find "$root/fuzz/corpus" -path '*/pending/*' -type f ! -name README | sed "s|$root/||")
[ -z "$pending" ] || printf 'kept inputs awaiting a fix elsewhere (see pending/README):\n%s\n' "$pending"
