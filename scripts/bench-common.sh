# Sourced by the bench scripts after they set $here (this folder) and $root.
# The prefix, a work folder removed on exit, a tree mapped as a free drive
# letter, and the figure helpers.

bench_prefix() {  # exports WINEPREFIX, made ready once
  export WINEPREFIX="${VELMARIND_WINEPREFIX:-$root/.wineprefix}"
  [ -f "$WINEPREFIX/.velmarind-ready" ] || "$here/wine-prefix.sh" >&2
}

bench_work() {  # name: sets $work; it and any mapped letter go on exit
  work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-$1.XXXXXX")
  letter=""
  trap bench_cleanup EXIT
}

bench_cleanup() {  # a script's own bench_on_exit, if it has one, runs last
  [ -n "$letter" ] && rm -f "$WINEPREFIX/dosdevices/$letter:"
  [ -n "${shots:-}" ] && rm -rf "$shots"
  rm -rf "$work"
  if declare -F bench_on_exit >/dev/null; then bench_on_exit; fi
}

bench_map_drive() {  # folder: maps it as a free letter of the prefix; sets $letter and $drive
  local l
  for l in t u v w x y r s q p; do
    if [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
  done
  [ -n "$letter" ] || { echo "no free drive letter in $WINEPREFIX/dosdevices" >&2; exit 1; }
  ln -s "$1" "$WINEPREFIX/dosdevices/$letter:"
  drive="${letter^^}:\\"
}

field() { sed -n "s/.*[[:space:]]$1=\([^[:space:]]*\).*/\1/p" | tail -1; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Keeps one wineserver of the prefix up for the whole bench: without it a
# Wine run right after a long native one pays Wine's start-up again, always
# to the same contender. Call after bench_work and bench_prefix; the
# prefix's Wine session ends on exit. Wine's services start with no output
# of ours, so none holds the bench's pipe open.
bench_keep_wineserver() {
  wineserver -f -p </dev/null >/dev/null 2>&1 &
  "$here/wine-run" cmd /c exit </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k 2>/dev/null || true; bench_cleanup' EXIT
}

load() { cut -d" " -f1 /proc/loadavg; }  # the 1-minute load average now
# The contenders of round r (from 0) in a rotated order: round r starts
# with the (r mod n)-th, so each one runs first, last and after each other.
rotated() {
  local r=$1; shift
  local n=$# i
  local all=("$@")
  for ((i = 0; i < n; i++)); do echo "${all[(r + i) % n]}"; done
}

# Starts a program that prints its address first, in the background; echoes
# that line (empty when none came within 30 s).
bench_start() {  # output file, command...
  local out=$1 i
  shift
  "$@" >"$out" 2>/dev/null &
  for i in $(seq 1 300); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  head -1 "$out" | tr -d '\r'
}

# A kept report of N items for the report benches: N screenshots in a folder
# of their own below the prefix's Pictures\Screenshots (removed on exit by
# bench_cleanup), scanned by a running Velmarind at addr with token.
bench_screenshots() {  # count: sets $shots, the folder made
  shots="$WINEPREFIX/drive_c/users/$(id -un)/Pictures/Screenshots/vq-bench-$$"
  mkdir -p "$shots"
  python3 - "$shots" "$1" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(folder, "Screenshot %06d.png" % i), "wb") as f:
        f.write(b"\x89PNG" + bytes(i % 200))
PY
}
bench_scan_module() {  # addr token module: runs its scan to the end
  local job state
  job=$(curl -s -X POST -H "X-Velmarind-Token: $2" -H "Content-Type: application/json" \
    -d "{\"module\":\"$3\"}" "http://$1/api/scan" | sed -n 's/.*"jobId":"\([^"]*\)".*/\1/p')
  [ -n "$job" ] || { echo "no scan job for $3" >&2; return 1; }
  while :; do
    state=$(curl -s -H "X-Velmarind-Token: $2" "http://$1/api/job?id=$job" |
      sed -n 's/.*"state":"\([a-z]*\)".*/\1/p')
    [ "$state" = running ] || break
    sleep 0.5
  done
  [ "$state" = done ] || { echo "the $3 scan ended $state" >&2; return 1; }
}

# Runs each contender once a round, in rotated order, for N rounds: the
# caller's run_one CONTENDER prints one figure, kept in the caller's
# associative array ms (declare -A ms) and printed with the load average.
bench_rounds() {  # rounds label contenders...
  local rounds=$1 label=$2 r c m
  shift 2
  for ((r = 0; r < rounds; r++)); do
    for c in $(rotated "$r" "$@"); do
      m=$(run_one "$c")
      ms[$c]+="$m "
      printf 'round %d %-16s %s=%9.2f load=%s\n' "$((r + 1))" "$c" "$label" "$m" "$(load)"
    done
  done
}
# One run of a command: its wall milliseconds on stdout, its output in
# $work/<contender>.out and .err (a failure is told on stderr).
timed() {  # contender command...
  local c=$1 s e
  shift
  s=$(date +%s%N)
  "$@" >"$work/$c.out" 2>"$work/$c.err" || echo "$c failed: $(head -c 300 "$work/$c.err")" >&2
  e=$(date +%s%N)
  echo "scale=1; ($e - $s) / 1000000" | bc
}
kept_median() { tr ' ' '\n' <<<"${ms[$1]}" | grep . | median; }  # contender
kept_ratio() { echo "$(kept_median "$1") / $(kept_median "$2")" | bc -l; }  # a b: a's median / b's
