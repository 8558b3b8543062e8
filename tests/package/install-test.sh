#!/usr/bin/env bash
# Installs each amd64 package with dpkg -i into a throwaway root and checks it there: its
# files, its systemd unit (systemd-analyze verify, which must print nothing; its exposure
# under systemd-analyze security at most 2.0; not enabled by the install), its man page
# (man must print no warning), the installed program itself, run for two seconds on the
# emulated framebuffer and stopped with SIGTERM, and then, enabled, its purge: nothing of
# the package left, the enable links included.
#   tests/package/install-test.sh BUILD_DIR DEB...
# BUILD_DIR holds the emulated framebuffer (tools/fbemu/libfbemu.so, fbemu-png).
set -uo pipefail
build=$(cd "$1" && pwd)
shift
fbemu=$build/tools/fbemu/libfbemu.so
png_tool=$build/tools/fbemu/fbemu-png
work=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $name: $*" >&2
  failed=1
}

for deb in "$@"; do
  name=$(dpkg-deb -f "$deb" Package)
  root=$work/$name
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/lib/systemd/system"
  touch "$root/var/lib/dpkg/status"
  # The root has no other package: the dependencies are this machine's, checked below.
  if ! dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" \
    >"$work/$name.dpkg" 2>&1; then
    fail "dpkg -i failed: $(cat "$work/$name.dpkg")"
    continue
  fi
  dpkg --root="$root" -s "$name" 2>/dev/null | grep -qx 'Status: install ok installed' ||
    fail "dpkg does not list it as installed"
  # Every dependency dpkg-shlibdeps computed is satisfied on this machine.
  while read -r dep; do
    dpkg-query -W -f='${Status}' "${dep%% *}" 2>/dev/null | grep -q 'install ok installed' ||
      fail "dependency $dep is not installed here"
  done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')
  for f in "usr/bin/$name" "usr/share/man/man1/$name.1.gz" "lib/systemd/system/$name.service" \
    "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.Debian.gz" \
    "usr/share/doc/$name/fonts/IBMPlexMono-OFL.txt" "usr/share/doc/$name/fonts/SourceCodePro-OFL.txt"; do
    [ -s "$root/$f" ] || fail "missing /$f"
  done
  [ -x "$root/usr/bin/$name" ] || fail "/usr/bin/$name is not executable"
  head -n1 "$root/usr/share/doc/$name/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable"

  # The unit against the host's own units (the targets it names), in the root.
  cp -an /lib/systemd/system/. "$root/lib/systemd/system/" 2>/dev/null
  # ... and the host's shell, which the unit's ExecStopPost= runs.
  install -D /bin/sh "$root/bin/sh"
  verify=$(systemd-analyze verify --root="$root" --man=no "/lib/systemd/system/$name.service" 2>&1)
  [ $? = 0 ] && [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
  grep -qx "ExecStart=/usr/bin/$name --wait" "$root/lib/systemd/system/$name.service" ||
    fail "the unit does not start /usr/bin/$name --wait"
  # Exposure 2.0 at most (the threshold is in tenths).
  security=$(systemd-analyze security --offline=yes --threshold=20 --no-pager \
    "$root/lib/systemd/system/$name.service" 2>&1) ||
    fail "systemd-analyze security: $(printf '%s\n' "$security" | tail -n1)"
  enabled=$(find "$root/etc/systemd" -name "$name.service" 2>/dev/null)
  [ -z "$enabled" ] || fail "the install enabled the unit: $enabled"
  grep -q "deb-systemd-invoke stop '$name.service'" "$root/var/lib/dpkg/info/$name.prerm" 2>/dev/null ||
    fail "the unit is not stopped on remove"
  manwarn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$root/usr/share/man/man1/$name.1.gz" 2>&1 >/dev/null)
  [ -z "$manwarn" ] || fail "man page warnings: $manwarn"

  # The installed program on the emulated framebuffer.
  out=$work/$name.run
  mkdir -p "$out"
  FBEMU_MODE=1024x768x32 FBEMU_PNG=$out/screen.png LD_PRELOAD=$fbemu "$root/usr/bin/$name" \
    </dev/null >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  for _ in $(seq 1 100); do
    grep -q 'Press Ctrl+C to exit' "$out/stderr" 2>/dev/null && break
    sleep 0.1
  done
  sleep 2
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "exit status $status: $(cat "$out/stderr")"
  grep -q "$name exited cleanly\$" "$out/stderr" || fail "no clean exit: $(cat "$out/stderr")"
  # glancer draws at 20 points there (93 x 33 cells), salutor at 24 (78 x 32).
  grep -qxE 'Display: 1024x768 pixels, Grid: (93x33|78x32) chars' "$out/stdout" ||
    fail "no grid line: $(cat "$out/stdout")"
  "$png_tool" "$out/screen.png" -e 'size = 1024 768' -e 'colours > 8' \
    -e 'bbox 000000 0 0 1024 24 != none' >"$out/png" 2>&1 || fail "screen: $(cat "$out/png")"

  # Enabled, then purged: nothing of the package is left, neither its enable links nor
  # debhelper's record of them.
  systemctl --root="$root" enable "$name.service" >/dev/null 2>&1 ||
    fail "systemctl enable failed"
  [ -n "$(find "$root/etc/systemd" -name "$name.service")" ] || fail "enable made no link"
  if dpkg --root="$root" --force-script-chrootless --purge "$name" >"$work/$name.purge" 2>&1; then
    left=$(find "$root" -mindepth 1 -path "$root/var/lib/dpkg" -prune -o -path "$root/lib/systemd/system" -prune \
      -o -path "$root/bin" -prune -o -name "*$name*" -print)
    [ -z "$left" ] || fail "left after purge: $left"
    [ -z "$(find "$root/lib/systemd/system" -name "$name*")" ] || fail "the unit is left after purge"
  else
    fail "dpkg --purge failed: $(cat "$work/$name.purge")"
  fi
  [ "$failed" = 0 ] && echo "ok: $name $(dpkg-deb -f "$deb" Version) installed, ran and purged"
done
exit "$failed"
