#!/usr/bin/env bash
# scripts/package.sh around a stand-in dpkg-buildpackage that writes what the real one
# writes beside the source tree (the two .deb files, the .buildinfo and the .changes that
# lists them): each build's files end up together in out/packages/, the version comes from
# debian/changelog alone (its epoch left out of the file names), and a build leaves the
# files of other versions and architectures where they are while replacing its own.
#   tests/package/package-script-test.sh SOURCE_DIR
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-package-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# A source tree of its own: the script and a changelog whose top entry each case writes.
top=$work/top
mkdir -p "$top/scripts" "$top/debian" "$work/bin"
cp "$src/scripts/package.sh" "$top/scripts/"
cat >"$work/bin/dpkg-buildpackage" <<'STUB'
#!/bin/sh
# Writes the files of a binary build one directory up, each holding the word "build" and
# the run's stamp, and the .changes naming them.
set -e
arch=$(dpkg --print-architecture)
while [ $# -gt 0 ]; do [ "$1" = -a ] && arch=$2; shift; done
v=$(dpkg-parsechangelog -S Version)
v=${v#*:}
names="glancer_${v}_$arch.deb salutor_${v}_$arch.deb fbdash_${v}_$arch.buildinfo"
{
  printf 'Format: 1.8\nSource: fbdash\nVersion: %s\nFiles:\n' "$v"
  for n in $names; do
    echo "build $STAMP" >"../$n"
    printf ' %s %s utils optional %s\n' "$(md5sum <"../$n" | cut -c1-32)" "$(wc -c <"../$n")" "$n"
  done
} >"../fbdash_${v}_$arch.changes"
STUB
chmod +x "$work/bin/dpkg-buildpackage"
entry() {
  printf 'fbdash (%s) unstable; urgency=medium\n\n  * A build.\n\n -- A <a@example.org>  Sun, 20 Dec 2026 12:00:00 +0000\n' "$1" \
    >"$top/debian/changelog"
}
out=$work/out
package() { STAMP=$2 PATH=$work/bin:$PATH FBDASH_BUILD_ROOT=$out "$top/scripts/package.sh" "$1" >"$work/stdout" 2>&1; }
# has FILE STAMP: out/packages/FILE is there, from the run of that stamp.
has() { [ "$(cat "$out/packages/$1" 2>/dev/null)" = "build $2" ]; }

native=$(dpkg --print-architecture)
other=arm64
[ "$native" != arm64 ] || other=amd64
# changelog version | architecture | stamp | file names' version
for row in "0.1.0-1|$native|one|0.1.0-1" "1:0.2.0~rc1-1|$native|two|0.2.0~rc1-1" \
  "1:0.2.0~rc1-1|$other|three|0.2.0~rc1-1" "1:0.2.0~rc1-1|$native|four|0.2.0~rc1-1"; do
  IFS='|' read -r version arch stamp v <<<"$row"
  entry "$version"
  package "$arch" "$stamp" || { fail "$version $arch: package.sh failed: $(cat "$work/stdout")"; continue; }
  for f in "glancer_${v}_$arch.deb" "salutor_${v}_$arch.deb" "fbdash_${v}_$arch.buildinfo"; do
    has "$f" "$stamp" || fail "$version $arch: out/packages/$f is not this build's: $(cat "$out/packages/$f" 2>&1)"
  done
  grep -q "^Version: $v$" "$out/packages/fbdash_${v}_$arch.changes" 2>/dev/null ||
    fail "$version $arch: no fbdash_${v}_$arch.changes of this build in out/packages"
  grep -qx "$out/packages/fbdash_${v}_$arch.changes" "$work/stdout" ||
    fail "$version $arch: the .changes is not named on the output: $(cat "$work/stdout")"
done
# What the earlier builds left, each as its last build made it.
for row in "0.1.0-1|$native|one" "0.2.0~rc1-1|$other|three" "0.2.0~rc1-1|$native|four"; do
  IFS='|' read -r v arch stamp <<<"$row"
  for f in "glancer_${v}_$arch.deb" "salutor_${v}_$arch.deb" "fbdash_${v}_$arch.buildinfo"; do
    has "$f" "$stamp" || fail "after every build: out/packages/$f: $(cat "$out/packages/$f" 2>&1), want build $stamp"
  done
done
[ "$failed" = 0 ] && echo "ok: each build's files together in out/packages, the others kept"
exit $failed
