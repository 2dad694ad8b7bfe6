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

bench_cleanup() {
  [ -n "$letter" ] && rm -f "$WINEPREFIX/dosdevices/$letter:"
  rm -rf "$work"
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
