#!/usr/bin/env bash
# Makes the Debian packages glancer and salutor for one architecture with debhelper:
#   scripts/package.sh amd64|arm64          writes out/packages/<name>_<version>_<arch>.deb
# A copy of the working tree (out/deb-<arch>/fbdash-<version>, so that dpkg-buildpackage
# writes beside it and not beside the checkout) is built with `dpkg-buildpackage -b -us
# -uc`, for arm64 as a cross build (`-a arm64`: Debian's cross compiler and the arm64
# multiarch libraries that scripts/setup-debian.sh installs). What goes into the packages
# is described by debian/. The upstream version is the VERSION file; the package version
# is the top entry of debian/changelog, which must start with it.
# FBDASH_PKG_LINTIAN=1 runs lintian on each package (fails on an error); FBDASH_WERROR=ON
# makes warnings errors in this build too (CI: a Release build must have none);
# FBDASH_JOBS limits the build's parallel jobs.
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

upstream=$(head -n1 "$top/VERSION")
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
[[ $version == "$upstream"-* ]] || {
  echo "debian/changelog's top entry ($version) is not for version $upstream" >&2
  exit 1
}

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

rm -f "$dest"/*_"$arch".deb
for name in glancer salutor; do
  deb=$dest/${name}_${version}_${arch}.deb
  mv "$work/${name}_${version}_${arch}.deb" "$deb"
  echo "$deb"
  if [ "${FBDASH_PKG_LINTIAN:-0}" = 1 ]; then
    lintian --fail-on error -I "$deb"
  fi
done
