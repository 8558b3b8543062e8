#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh DIR [cmake options...]
# The project's own builds treat warnings as errors (a plain cmake build does not);
# -DFBDASH_WERROR=OFF among the options turns that off. FBDASH_JOBS sets ninja -j;
# FBDASH_TARGETS names the targets to build (default: all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
mkdir -p "$dir"
shift
cmake -S "$top" -B "$dir" -G Ninja -DFBDASH_WERROR=ON "$@" >"$dir/configure.log" 2>&1 || {
  cat "$dir/configure.log"
  exit 1
}
# shellcheck disable=SC2086
ninja -C "$dir" ${FBDASH_JOBS:+-j "$FBDASH_JOBS"} ${FBDASH_TARGETS:-}
