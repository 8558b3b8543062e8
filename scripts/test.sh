#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test: the normal build (formatting,
# clang-tidy, unit, whole-program and hostile-machine tests), the Debian packages for amd64
# (lintian on the .changes, an install into a throwaway root, piuparts, a fresh clone built
# and packaged without network), the arm64 and armhf cross builds with their unit and
# whole-program tests under qemu-user and their packages (the armhf build and tests run
# beside the VM tests), the VM tests (x86, arm64 and armhf kernels, and the amd64 packages on a booted Debian 12, which
# FBDASH_SKIP_BOOT=1 leaves out), a short soak and the fuzz targets, then AddressSanitizer +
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

# The packages of this version (out/packages keeps those of earlier ones), as package.sh
# names them: the version of debian/changelog without its epoch.
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
version=${version#*:}
debs=("$out/packages/glancer_${version}_amd64.deb" "$out/packages/salutor_${version}_amd64.deb")
if [ -z "${FBDASH_SKIP_CROSS:-}" ]; then
  echo "== Debian packages, amd64: lintian on the .changes, then installed in a throwaway root"
  FBDASH_WERROR=ON FBDASH_PKG_LINTIAN=1 "$top/scripts/package.sh" amd64
  "$top/tests/package/install-test.sh" "$out/build" "${debs[@]}"
  echo "== piuparts on the amd64 packages: install, purge, upgrade from the previous version"
  "$top/tests/package/piuparts-test.sh" "$out/piuparts" "$out/packages/fbdash_${version}_amd64.changes"
  echo "== a fresh clone of HEAD, empty HOME, no network (unshare -n): CMake build, then the packages"
  "$top/scripts/offline-build.sh" "$out/offline"
  echo "== arm64 cross build; unit and whole-program tests under qemu-user"
  "$top/scripts/cross-build.sh" "$out/build-arm64"
  echo "== Debian packages, arm64: lintian"
  FBDASH_WERROR=ON FBDASH_PKG_LINTIAN=1 "$top/scripts/package.sh" arm64
  # The armhf packages and the armhf cross build with its tests under qemu-user run in the
  # background beside the VM tests, whose guests mostly wait, at a lower priority than the
  # guests; each log is shown on failure. The armhf VM tests follow once the packages are
  # made.
  echo "== armhf: packages (lintian) and cross build with its tests under qemu-user, in the background"
  FBDASH_WERROR=ON FBDASH_PKG_LINTIAN=1 setsid nice -n 10 "$top/scripts/package.sh" armhf \
    >"$out/package-armhf.log" 2>&1 &
  armhf_pkg_pid=$!
  setsid nice -n 10 "$top/scripts/cross-build.sh" armhf "$out/build-armhf" \
    >"$out/build-armhf.log" 2>&1 &
  armhf_pid=$!
  trap 'for p in ${armhf_pkg_pid:-} ${armhf_pid:-}; do kill -- "-$p" 2>/dev/null || true; done' EXIT
fi
# wait_background PID-VARIABLE LOG WHAT: waits for that background job; on its failure shows
# its log and stops.
wait_background() {
  local pid=${!1}
  eval "$1=''"
  if ! wait "$pid"; then
    cat "$2"
    echo "$3 failed; the whole log is $2" >&2
    exit 1
  fi
  tail -n 4 "$2"
}
if [ -z "${FBDASH_SKIP_VM:-}" ]; then
  echo "== VM tests (the arm64 ones run the arm64 packages)"
  # One guest (of one virtual CPU, emulated by TCG) per core: more at once only stretch each
  # guest's boot and the waits of its checks on a machine with few cores.
  ctest --test-dir "$out/build" --output-on-failure -j "$jobs" -L vm -E '^vm[.]armhf_'
  if [ -z "${FBDASH_SKIP_BOOT:-}" ] && [ -s "${debs[0]}" ] && [ -s "${debs[1]}" ]; then
    echo "== the amd64 packages on a booted Debian 12 (systemd, udev, getty) under QEMU"
    "$top/tests/package/boot-test.sh" "$out/build" "${debs[@]}"
  fi
fi
if [ -n "${armhf_pkg_pid:-}" ]; then
  echo "== Debian packages, armhf: waiting for the background run"
  wait_background armhf_pkg_pid "$out/package-armhf.log" "scripts/package.sh armhf"
fi
if [ -z "${FBDASH_SKIP_VM:-}" ]; then
  echo "== VM tests of the armhf packages"
  ctest --test-dir "$out/build" --output-on-failure -j "$jobs" -L vm -R '^vm[.]armhf_'
fi

if [ -n "${armhf_pid:-}" ]; then
  echo "== armhf cross build and its tests: waiting for the background run"
  wait_background armhf_pid "$out/build-armhf.log" "the armhf cross build or its tests"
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
# Where ThreadSanitizer's history has lost the stack of that setenv ("failed to restore the
# stack"), the report names only the command start's read of the list, posix_spawnp.
printf '%s\n' 'race:__tzstring_len' 'race:__add_to_environ' 'race:posix_spawnp' >"$out/tsan.supp"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$out/tsan.supp \
  ctest --test-dir "$out/build-tsan" --output-on-failure -j "$jobs" -LE 'vm|soak|fuzz'

echo "== all tests passed"
