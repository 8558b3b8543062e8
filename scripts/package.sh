#!/usr/bin/env bash
# Makes the Debian packages glancer and salutor for one architecture with debhelper:
#   scripts/package.sh amd64|arm64|armhf
# and puts what dpkg-buildpackage made together in out/packages/: the two .deb files, the
# .buildinfo and the .changes that lists them (fbdash_<version>_<arch>.changes, which
# lintian, piuparts and dput read with the files beside it). A build of another version
# or architecture leaves the earlier files there; one of the same version and
# architecture replaces them. A copy of the working tree (out/deb-<arch>/fbdash-<upstream>,
# so that dpkg-buildpackage writes beside it and not beside the checkout) is built with
# `dpkg-buildpackage -b -us -uc`, for arm64 or armhf as a cross build (`-a arm64`, `-a armhf`:
# Debian's cross compiler and the multiarch libraries that scripts/setup-debian.sh installs). What
# goes into the packages is described by debian/; the version is the top entry of
# debian/changelog, the one place it is written (CMake reads its upstream part too).
# FBDASH_PKG_LINTIAN=1 runs lintian on the .changes, so on each package and the
# .buildinfo (fails on an error); FBDASH_WERROR=ON makes warnings errors in this build too
# (CI: a Release build must have none); FBDASH_JOBS limits the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case $arch in
  amd64 | arm64 | armhf) ;;
  *) echo "usage: scripts/package.sh amd64|arm64|armhf" >&2; exit 2 ;;
esac
out=${FBDASH_BUILD_ROOT:-$top/out}
dest=$out/packages
umask 022

# The file names carry the version without its epoch.
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
version=${version#*:}
upstream=${version%-*}

# The working tree as it is (committed or not), without build trees and git's data.
work=$out/deb-$arch
src=$work/fbdash-$upstream
rm -rf "$work"
mkdir -p "$src" "$dest"
tar -C "$top" --exclude=./out --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
  -cf - . | tar -C "$src" -xf -

native=$(dpkg --print-architecture)
cross=()
[ "$arch" = "$native" ] || cross=(-a "$arch")
log=$work/build.log
if ! (cd "$src" && FBDASH_WERROR="${FBDASH_WERROR:-OFF}" \
  DEB_BUILD_OPTIONS="noddebs ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc "${cross[@]}" -j"${FBDASH_JOBS:-$(nproc)}") >"$log" 2>&1; then
  tail -n 80 "$log"
  echo "dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
fi

# The .changes and every file it lists (its Files: section: md5sum size section priority
# name), moved together.
changes=fbdash_${version}_${arch}.changes
[ -s "$work/$changes" ] || { echo "dpkg-buildpackage made no $work/$changes" >&2; exit 1; }
mapfile -t files < <(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* \(.*\)$/\1/p' "$work/$changes")
[ "${#files[@]}" -gt 0 ] || { echo "$work/$changes lists no files" >&2; exit 1; }
for f in "${files[@]}" "$changes"; do
  mv -f "$work/$f" "$dest/$f"
  echo "$dest/$f"
done
if [ "${FBDASH_PKG_LINTIAN:-0}" = 1 ]; then
  lintian --fail-on error -I "$dest/$changes"
fi
