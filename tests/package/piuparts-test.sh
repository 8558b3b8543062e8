#!/usr/bin/env bash
# piuparts, Debian's install, upgrade and purge test, on the packages of one .changes (as
# scripts/package.sh leaves them in out/packages): in a fresh Debian 12 chroot they are
# installed and purged, and installed at the previous version and upgraded to these, and
# purged; piuparts fails on a maintainer script error and on a file left behind or
# changed outside the packages. The previous version is these packages' files under a
# lower version (<version>~previous1), served to the chroot as a local apt repository, so
# that the upgrade runs this version's maintainer scripts over an installed one.
#   tests/package/piuparts-test.sh WORK_DIR CHANGES
# The chroot starts from a tarball that mmdebstrap makes once into WORK_DIR (made again
# after a week, so that its upgrade inside piuparts stays small). Needs root and the
# network (deb.debian.org, or FBDASH_DEBIAN_MIRROR). The whole log is WORK_DIR/piuparts.log.
set -euo pipefail
work=$1
changes=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mirror=${FBDASH_DEBIAN_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$work"
work=$(cd "$work" && pwd)
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

base=$work/bookworm-minbase.tar.gz
if [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
  echo "making the base tarball $base (mmdebstrap)"
  $sudo mmdebstrap --variant=minbase bookworm "$base.tmp.tar.gz" "$mirror" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 20 "$work/mmdebstrap.log"; exit 1; }
  $sudo mv "$base.tmp.tar.gz" "$base"
fi

# The previous version: each package of the .changes repacked under a lower version.
previous=$work/previous
rm -rf "$previous"
mkdir -p "$previous"
while read -r deb; do
  tree=$work/deb-tree
  rm -rf "$tree"
  dpkg-deb -R "$(dirname "$changes")/$deb" "$tree"
  sed -i 's/^Version: .*/&~previous1/' "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$previous/" >/dev/null
  rm -rf "$tree"
done < <(sed -n '/^Files:/,/^[^ ]/s/^ .* \([^ ]*\.deb\)$/\1/p' "$changes")
(cd "$previous" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
[ -s "$previous/Packages" ] || { echo "no packages in $changes" >&2; exit 1; }

log=$work/piuparts.log
rm -f "$log"
if ! $sudo piuparts --basetgz="$base" --distribution=bookworm --mirror="$mirror" \
  --bindmount="$previous" --extra-repo="deb [trusted=yes] file://$previous ./" \
  --log-file="$log" "$changes" >/dev/null 2>&1; then
  grep -E ' (ERROR|FAIL):' "$log" | head -n 20 || tail -n 40 "$log"
  echo "FAIL: piuparts on $(basename "$changes"); the whole log is $log" >&2
  exit 1
fi
# The upgrade ran (piuparts skips it without failing when apt knows no earlier version):
# dpkg unpacked each package over its previous version.
if [ "$(grep -c 'Unpacking [a-z]* (.*) over (.*~previous1)' "$log")" -lt "$(grep -c '^Package: ' "$previous/Packages")" ]; then
  grep -E 'Unpacking|apt-cache does not know' "$log" | head -n 10
  echo "FAIL: piuparts did not test the upgrade from the previous version; the log is $log" >&2
  exit 1
fi
echo "ok: piuparts on $(basename "$changes"): install, purge, upgrade from the previous version"
