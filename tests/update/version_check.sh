#!/usr/bin/env bash
# The program's version is written once, in the project line of
# CMakeLists.txt, and reaches the code as VQ_VERSION. No source of the
# program may spell it out again: a copy stays behind at the next version
# bump, and the running version is then offered as its own update forever.
# Usage: version_check.sh <source root> <version>
set -euo pipefail
root=$1
version=$2
pattern="(^|[^0-9.])${version//./\\.}([^0-9.]|$)"
if hits=$(grep -rnE -- "$pattern" "$root/src" "$root/web"); then
  echo "the version $version is written out beside VQ_VERSION:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "the version $version is written only where the build sets it"
