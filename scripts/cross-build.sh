#!/usr/bin/env bash
# Cross build for arm64 (aarch64) with Debian's cross compiler and multiarch arm64
# libraries, then the unit and whole-program tests on it under qemu-user:
#   scripts/cross-build.sh [DIR [cmake options...]]     default DIR: out/build-arm64
# FBDASH_CROSS_TESTS=0 builds without running the tests. Installs what is missing first
# (scripts/setup-debian.sh). C++ with line tables only (-g1): the build is for its tests,
# whose reports need files and lines, and it compiles faster so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-${FBDASH_BUILD_ROOT:-$top/out}/build-arm64}
shift || true
FBDASH_SKIP_VM=${FBDASH_SKIP_VM:-1} "$top/scripts/setup-debian.sh"
"$top/scripts/build.sh" "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DFBDASH_BENCHMARKS=OFF "$@"
if [ "${FBDASH_CROSS_TESTS:-1}" != 0 ]; then
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -L 'unit|e2e'
fi
