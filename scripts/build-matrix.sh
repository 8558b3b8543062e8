#!/usr/bin/env bash
# Builds every configuration a packager might use, warnings as errors: Release,
# RelWithDebInfo and Debug, each with g++ 12 and with clang 14, into out/matrix/<compiler>-<type>.
#   scripts/build-matrix.sh [TYPE...]        default: Release RelWithDebInfo Debug
# Fails on the first configuration that does not build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${FBDASH_BUILD_ROOT:-$top/out}/matrix
types=("$@")
[ ${#types[@]} -gt 0 ] || types=(Release RelWithDebInfo Debug)
for cc in gcc-12:g++-12 clang-14:clang++-14; do
  for type in "${types[@]}"; do
    dir=$out/${cc%%-*}-$type
    echo "== ${cc#*:} $type"
    CC=${cc%%:*} CXX=${cc#*:} "$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE="$type" \
      >"$dir.log" 2>&1 || { mkdir -p "$out"; tail -n 60 "$dir.log" >&2; echo "failed: $dir" >&2; exit 1; }
    ! grep -q 'warning:' "$dir.log" || { grep -A3 'warning:' "$dir.log" >&2; exit 1; }
  done
done
echo "== every configuration built without a warning"
