#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test: the normal build (formatting,
# clang-tidy, unit, whole-program and hostile-machine tests), the Debian packages for amd64
# (lintian, an install into a throwaway root), the arm64 cross build with its unit and
# whole-program tests under qemu-user and its packages, the VM tests (x86 and arm64
# kernels, and the amd64 packages on a booted Debian 12, which FBDASH_SKIP_BOOT=1 leaves
# out), a short soak and the fuzz targets, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer for the threaded parts. Every build
# treats warnings as errors.
# Fails when any test fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

"$top/scripts/setup-debian.sh"

jobs=$(nproc)
out=${FBDASH_BUILD_ROOT:-$top/out}
mkdir -p "$out"

echo "== normal build"
"$top/scripts/build.sh" "$out/build" -DFBDASH_PACKAGE_DIR="$out/packages"

echo "== formatting and clang-tidy"
"$top/scripts/lint.sh" "$out/build"

ctest --test-dir "$out/build" --output-on-failure -j "$jobs" -LE 'vm|soak|fuzz'

echo "== frame cost, short form: fails on a broken script, never on a slow machine"
"$top/scripts/frame-cost.sh" --short "$out/build"

if [ -z "${FBDASH_SKIP_CROSS:-}" ]; then
  echo "== Debian packages, amd64: lintian, then installed into a throwaway root and run"
  FBDASH_WERROR=ON FBDASH_PKG_LINTIAN=1 "$top/scripts/package.sh" amd64
  "$top/tests/package/install-test.sh" "$out/build" "$out"/packages/*_amd64.deb
  echo "== arm64 cross build; unit and whole-program tests under qemu-user"
  "$top/scripts/cross-build.sh" "$out/build-arm64"
  echo "== Debian packages, arm64: lintian"
  FBDASH_WERROR=ON FBDASH_PKG_LINTIAN=1 "$top/scripts/package.sh" arm64
fi
if [ -z "${FBDASH_SKIP_VM:-}" ]; then
  echo "== VM tests (the arm64 ones run the arm64 packages)"
  # One guest (of one virtual CPU, emulated by TCG) per core: more at once only stretch each
  # guest's boot and the waits of its checks on a machine with few cores.
  ctest --test-dir "$out/build" --output-on-failure -j "$jobs" -L vm
  if [ -z "${FBDASH_SKIP_BOOT:-}" ] && compgen -G "$out/packages/*_amd64.deb" >/dev/null; then
    echo "== the amd64 packages on a booted Debian 12 (systemd, udev, getty) under QEMU"
    "$top/tests/package/boot-test.sh" "$out/build" "$out"/packages/*_amd64.deb
  fi
fi

echo "== soak, short form: both soaks side by side for 2 minutes, memory compared from 30 s"
"$top/scripts/soak.sh" 120 30

echo "== fuzzing: every target for a bounded time on its corpus"
"$top/scripts/fuzz.sh" "${FBDASH_FUZZ_SECONDS:-30}"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$top/scripts/build.sh" "$out/build-asan" -DFBDASH_SANITIZE=address -DFBDASH_BENCHMARKS=OFF
# The whole-program tests preload the emulated framebuffer ahead of the sanitizer runtime.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$out/build-asan" --output-on-failure -j "$jobs" -LE 'vm|soak|fuzz'

echo "== ThreadSanitizer"
"$top/scripts/build.sh" "$out/build-tsan" -DFBDASH_SANITIZE=thread -DFBDASH_BENCHMARKS=OFF
# glibc allocates the time zone's name strings under a lock of its own that ThreadSanitizer
# cannot see; the first localtime_r on one thread and a read of tm_zone on another look
# like a race although the strings are written once and never freed.
# The emulated framebuffer takes itself out of LD_PRELOAD with setenv when the program
# opens its device, while the program may be starting a command on another thread; setenv
# puts a new, whole string in the variable's place with one pointer store, and the command
# gets the old list or the new one. (The program itself never changes its environment.)
printf '%s\n' 'race:__tzstring_len' 'race:__add_to_environ' >"$out/tsan.supp"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$out/tsan.supp \
  ctest --test-dir "$out/build-tsan" --output-on-failure -j "$jobs" -LE 'vm|soak|fuzz'

echo "== all tests passed"
