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
