#!/usr/bin/env bash
# Cross build for arm64 (aarch64) or armhf (32-bit ARMv7, hard-float) with Debian's cross
# compiler and the multiarch libraries of that architecture, then the unit and
# whole-program tests on it under qemu-user:
#   scripts/cross-build.sh [arm64|armhf] [DIR [cmake options...]]
# The architecture defaults to arm64, DIR to out/build-<architecture>.
# FBDASH_CROSS_TESTS=0 builds without running the tests; FBDASH_JOBS limits the build's and
# the tests' parallel jobs. Installs what is missing first
# (scripts/setup-debian.sh). C++ with line tables only (-g1): the build is for its tests,
# whose reports need files and lines, and it compiles faster so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=arm64
case ${1:-} in
  arm64 | armhf) arch=$1; shift ;;
esac
case $arch in
  arm64) toolchain=aarch64-linux-gnu ;;
  armhf) toolchain=arm-linux-gnueabihf ;;
esac
dir=${1:-${FBDASH_BUILD_ROOT:-$top/out}/build-$arch}
shift || true
FBDASH_SKIP_VM=${FBDASH_SKIP_VM:-1} "$top/scripts/setup-debian.sh"
"$top/scripts/build.sh" "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DFBDASH_BENCHMARKS=OFF "$@"
if [ "${FBDASH_CROSS_TESTS:-1}" != 0 ]; then
  ctest --test-dir "$dir" --output-on-failure -j "${FBDASH_JOBS:-$(nproc)}" -L 'unit|e2e'
fi
