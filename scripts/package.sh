#!/usr/bin/env bash
# Makes the Debian packages glancer and salutor for one architecture:
#   scripts/package.sh amd64|arm64          writes out/packages/<name>_<version>_<arch>.deb
# Builds a Release tree (out/build-pkg-<arch>) with Debian's hardening flags from
# dpkg-buildflags (arm64 with the cross toolchain in cmake/toolchains/), strips the program,
# and puts in each package: the program in /usr/bin, its man page, its systemd unit in
# /lib/systemd/system, and in /usr/share/doc/<name>/ the machine-readable copyright file,
# the font licences and changelog.Debian.gz. Depends is computed from the binary by
# dpkg-shlibdeps. The upstream version is the VERSION file; the package version is the
# top entry of packaging/changelog, which must start with it.
# FBDASH_PKG_LINTIAN=1 runs lintian on each package (fails on an error); FBDASH_WERROR=ON
# makes warnings errors in this build too (CI: a Release build must have none).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case $arch in
  amd64) triplet=x86_64-linux-gnu toolchain=() ;;
  arm64)
    triplet=aarch64-linux-gnu
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/aarch64-linux-gnu.cmake")
    ;;
  *) echo "usage: scripts/package.sh amd64|arm64" >&2; exit 2 ;;
esac
out=${FBDASH_BUILD_ROOT:-$top/out}
build=$out/build-pkg-$arch
dest=$out/packages
umask 022

upstream=$(head -n1 "$top/VERSION")
version=$(sed -n '1s/^[a-z0-9.+-]* (\([^)]*\)).*/\1/p' "$top/packaging/changelog")
[[ $version == "$upstream"-* ]] || {
  echo "packaging/changelog's top entry ($version) is not for version $upstream" >&2
  exit 1
}
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$top/packaging/changelog" | head -n1)

# ---- the build a packager makes: Release, Debian's flags, warnings not fatal by default ----
export DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
mkdir -p "$build" "$dest"
rm -f "$dest"/*_"$arch".deb
cmake -S "$top" -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DFBDASH_BENCHMARKS=OFF \
  -DFBDASH_WERROR="${FBDASH_WERROR:-OFF}" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
ninja -C "$build" ${FBDASH_JOBS:+-j "$FBDASH_JOBS"} glancer salutor >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log"; exit 1; }
installed=$build/installed
rm -rf "$installed"
DESTDIR=$installed cmake --install "$build" >/dev/null
fonts=$installed/usr/share/doc/fbdash/fonts

strip=strip
[ "$arch" = amd64 ] || strip=$triplet-strip

# One copyright paragraph's licence text: each line indented, empty lines as " .".
licence_text() { tr -d '\r' <"$1" | sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /'; }
# The licence below the copyright notice of a font's licence file.
ofl_body() { sed -n '/^SIL OPEN FONT LICENSE/,$p' "$1"; }

write_copyright() {
  cat <<EOT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fbdash
Upstream-Contact: $maintainer
Comment: The program carries the fonts it draws with inside its own image: IBM Plex Mono
 and Source Code Pro (npm packages @expo-google-fonts/ibm-plex-mono and
 @expo-google-fonts/source-code-pro 0.4.1) and DejaVu Sans (Debian's fonts-dejavu-core).
 Their licence files are in /usr/share/doc/$1/fonts/.

Files: *
Copyright: 2026 the fbdash developers
License: Expat

Files: IBMPlexMono_*.ttf
Copyright: $(head -n1 "$fonts/IBMPlexMono-OFL.txt" | tr -d '\r' | sed 's/^Copyright //')
License: OFL-1.1

Files: SourceCodePro_*.ttf
Copyright: $(head -n1 "$fonts/SourceCodePro-OFL.txt" | tr -d '\r' | sed 's/^Copyright //')
License: OFL-1.1

Files: DejaVuSans.ttf
Copyright: 2003 Bitstream, Inc.
 DejaVu changes are in public domain.
License: bitstream-vera

License: Expat
EOT
  licence_text <(sed -n '/^Permission is hereby granted/,$p' "$top/LICENSE")
  echo
  echo "License: OFL-1.1"
  licence_text <(ofl_body "$fonts/IBMPlexMono-OFL.txt")
  echo
  echo "License: bitstream-vera"
  # The licence paragraph of fonts-dejavu-core's own copyright file, already indented.
  sed -n '/^License: bitstream-vera/,/^$/p' /usr/share/doc/fonts-dejavu-core/copyright |
    sed -e '1d' -e '/^$/d' -e 's/[[:space:]]*$//'
}

make_package() {
  local name=$1 summary=$2 description=$3
  local stage=$out/packages/stage/$name-$arch
  rm -rf "$stage"
  mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/man/man1" \
    "$stage/lib/systemd/system" "$stage/usr/share/doc/$name/fonts"
  install -m 0755 "$installed/usr/bin/$name" "$stage/usr/bin/$name"
  $strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/usr/bin/$name"
  sed "s/@VERSION@/$upstream/" "$top/packaging/$name.1" | gzip -9n >"$stage/usr/share/man/man1/$name.1.gz"
  sed "s|^ExecStart=/usr/local/bin/|ExecStart=/usr/bin/|" "$top/packaging/$name.service" \
    >"$stage/lib/systemd/system/$name.service"
  install -m 0644 "$fonts"/* "$stage/usr/share/doc/$name/fonts/"
  write_copyright "$name" >"$stage/usr/share/doc/$name/copyright"
  gzip -9n <"$top/packaging/changelog" >"$stage/usr/share/doc/$name/changelog.Debian.gz"
  chmod -R u=rwX,go=rX "$stage"

  # dpkg-shlibdeps reads debian/control from its working directory.
  local shl=$build/shlibdeps-$name
  rm -rf "$shl"
  mkdir -p "$shl/debian"
  printf 'Source: fbdash\n\nPackage: %s\nArchitecture: any\n' "$name" >"$shl/debian/control"
  local depends
  depends=$(cd "$shl" && dpkg-shlibdeps -O -e"$stage/usr/bin/$name" 2>"$shl/warnings" |
    sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { cat "$shl/warnings" >&2; echo "dpkg-shlibdeps found nothing" >&2; exit 1; }

  (cd "$stage" && find usr lib -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$stage/DEBIAN/md5sums"
  local size
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  cat >"$stage/DEBIAN/control" <<EOT
Package: $name
Source: fbdash
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
Description: $summary
$(printf '%s\n' "$description" | fold -s -w 78 | sed -e 's/[[:space:]]*$//' -e 's/^/ /')
EOT
  local deb=$dest/${name}_${version}_${arch}.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb"
  if [ "${FBDASH_PKG_LINTIAN:-0}" = 1 ]; then
    lintian --fail-on error -I "$deb"
  fi
}

common="It draws straight onto the Linux framebuffer (/dev/fb0, /dev/fb1 or /dev/graphics/fb0), \
without X, Wayland or a terminal, as a grid of character cells in the monospace TrueType \
fonts built into the program, redrawn once a second until SIGINT or SIGTERM. On a virtual \
console it switches the console to graphics mode while it runs. A systemd unit runs it on \
the first virtual console."
make_package glancer "system dashboard on the Linux framebuffer" \
  "glancer shows the host name, the time since boot, the CPU load, the memory use and the \
use of the largest file system, each with a percentage and a meter, below a header with \
the kernel, the distribution and the time. $common"
make_package salutor "greeting with the date and time on the Linux framebuffer" \
  "salutor shows a greeting with the local date and time and the time since boot, below a \
header with the kernel, the distribution and the time. $common"
