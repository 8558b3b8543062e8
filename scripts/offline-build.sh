#!/usr/bin/env bash
# Builds a fresh clone of the committed HEAD with no network, as Debian's build daemons and
# a packager's clean chroot do: in a network namespace of its own (unshare -n, which has
# only a loopback device, and that down) and with an empty HOME, it configures and builds
# the programs and the tools with CMake, then makes the packages for this machine's
# architecture with scripts/package.sh (dpkg-buildpackage).
#   scripts/offline-build.sh [OUT_DIR]    (default out/offline)
# FBDASH_JOBS limits the builds' parallel jobs. Fails when either build fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${FBDASH_BUILD_ROOT:-$top/out}/offline}
jobs=${FBDASH_JOBS:-$(nproc)}

rm -rf "$work"
mkdir -p "$work/home"
commit=$(git -C "$top" rev-parse HEAD)
git clone -q --no-checkout "$top" "$work/src"
git -C "$work/src" checkout -q --detach "$commit"
echo "offline-build: $commit in $work/src, HOME=$work/home, no network"

# Root makes the namespace itself; anyone else maps themselves to root in a user namespace
# first, which dpkg-buildpackage does not mind (the packages need no root to build).
ns=(unshare -n)
[ "$(id -u)" -eq 0 ] || ns=(unshare -r -n)

cd "$work/src"
"${ns[@]}" env HOME="$work/home" XDG_CACHE_HOME= FBDASH_JOBS="$jobs" bash -euo pipefail -c '
  # /proc/net/dev lists the interfaces of the namespace the reader is in.
  if awk "NR > 2 && \$1 != \"lo:\"" /proc/net/dev | grep -q .; then
    echo "offline-build: the namespace has a network interface besides lo" >&2
    exit 1
  fi
  cmake -S . -B "$0/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DFBDASH_BENCHMARKS=OFF -DFBDASH_WERROR=ON >"$0/configure.log" 2>&1 || {
    cat "$0/configure.log" >&2
    echo "offline-build: configuring failed without network" >&2
    exit 1
  }
  ninja -C "$0/build" -j "$FBDASH_JOBS" >"$0/build.log" 2>&1 || {
    tail -n 60 "$0/build.log" >&2
    echo "offline-build: the build failed without network (log: $0/build.log)" >&2
    exit 1
  }
  echo "offline-build: configured and built in $0/build"
  FBDASH_WERROR=ON FBDASH_BUILD_ROOT="$0/out" scripts/package.sh "$(dpkg --print-architecture)"
' "$work"
echo "offline-build: the fresh clone configured, built and packaged without network"
