#!/usr/bin/env bash
# Boots a real Debian 12 (systemd, udev, logind, getty, Debian's kernel and initramfs)
# under QEMU, installs the amd64 packages with apt-get and checks them as a user would
# (tests/package/boot-guest.sh, two boots: install, then enabled): the dashboard after a
# shutdown and a new start with no restart and no failure, terminal switches, kill -9, ten restarts,
# glancer and salutor replacing each other, the login prompt after a stop and a remove,
# after a crash loop that ends at the start limit, and still there when a start by hand or
# an upgrade's restart is refused by that limit,
# the service's user and exposure score, the readings of the sandboxed service against
# those of the same program run outside the sandbox, an upgrade (restarted when running,
# left stopped when disabled), nothing left after a purge.
#   tests/package/boot-test.sh BUILD_DIR DEB...
# BUILD_DIR holds the vt_state and event_count helpers (tests/) and fbemu-png. The image is made
# with mmdebstrap from Debian's archive into FBDASH_VM_CACHE (default ~/.cache/fbdash-vm),
# once for each version of its recipe below; the packages come on a second disk. KVM with
# FBDASH_VM_ACCEL=kvm. The guest asks for screendumps on a third serial port (ttyS2),
# which the host takes through QEMU's monitor; they are kept as PNG files in
# FBDASH_VM_SCREENS (default BUILD_DIR/boot-screens) and checked here after the run.
# QEMU is ended after FBDASH_VM_TIMEOUT seconds for both boots together (default 900; a
# run takes 3 to 4 minutes with software emulation, up to 7 on a loaded machine, and the
# guest's waits that measure the machine rather than the program are sized for two loaded
# cores).
# Exit status 0 when every check passed.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
[ "$#" -gt 0 ] || { echo "usage: $0 BUILD_DIR DEB..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=${FBDASH_VM_CACHE:-$HOME/.cache/fbdash-vm}
timeout=${FBDASH_VM_TIMEOUT:-900}

# ---- the image: made once per recipe ----
packages=systemd,systemd-sysv,udev,dbus,linux-image-amd64,initramfs-tools,kbd,procps
packages=$packages,lsb-release,libfreetype6,libfmt9,libdrm2,libstdc++6
guest_unit='[Unit]
Description=fbdash package checks
After=multi-user.target getty@tty1.service
[Service]
Type=oneshot
ExecStartPre=/bin/mkdir -p /mnt/test
ExecStartPre=/bin/mount -o ro /dev/vdb /mnt/test
ExecStart=/mnt/test/boot-guest.sh
[Install]
WantedBy=multi-user.target'
recipe="bookworm minbase $packages $guest_unit"
key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
image=$cache/debian12-$key.ext4
mkdir -p "$cache"
if [ ! -s "$image" ]; then
  echo "making the Debian 12 image $image (mmdebstrap)"
  root=$cache/root-$key.tmp
  rm -rf "$root"
  mmdebstrap --variant=minbase --mode=root --include="$packages" \
    --customize-hook='echo fbdash-vm >"$1/etc/hostname"' \
    --customize-hook='chroot "$1" passwd -d root' \
    --customize-hook="printf '%s\n' '$guest_unit' >\"\$1/etc/systemd/system/fbdash-test.service\"" \
    --customize-hook='chroot "$1" systemctl enable fbdash-test.service' \
    bookworm "$root" http://deb.debian.org/debian >"$cache/mmdebstrap-$key.log" 2>&1 ||
    { tail -n 20 "$cache/mmdebstrap-$key.log"; exit 1; }
  cp "$root"/boot/vmlinuz-* "$cache/vmlinuz-$key"
  cp "$root"/boot/initrd.img-* "$cache/initrd-$key"
  mkfs.ext4 -q -F -L root -d "$root" "$image.tmp" 2G
  mv "$image.tmp" "$image"
  rm -rf "$root"
fi

# ---- this run: a copy of the image, the packages and the checks on a second disk ----
work=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-boot.XXXXXX")
# FBDASH_VM_KEEP=1 keeps the run's disks and logs (the guest's journal is on root.ext4).
qemu_pid="" readers=""
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  [ -n "$readers" ] && kill $readers 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${FBDASH_VM_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cp --sparse=always "$image" "$work/root.ext4"
mkdir -p "$work/test/debs"
cp "$@" "$work/test/debs/"
# Three newer versions of glancer for the upgrade checks: the same files under a higher
# Version (the package as apt sees an upgrade, without building it again).
for deb in "$@"; do
  [ "$(dpkg-deb -f "$deb" Package)" = glancer ] || continue
  for n in 1 2 3; do
    rm -rf "$work/deb-tree"
    dpkg-deb -R "$deb" "$work/deb-tree"
    sed -i "s/^Version: .*/&+upgrade$n/" "$work/deb-tree/DEBIAN/control"
    mkdir -p "$work/test/upgrade/$n"
    dpkg-deb --root-owner-group -b "$work/deb-tree" "$work/test/upgrade/$n/" >/dev/null
  done
  rm -rf "$work/deb-tree"
done
cp "$here/boot-guest.sh" "$build/tests/vt_state" "$build/tests/event_count" "$work/test/"
png_tool=$build/tools/fbemu/fbemu-png
[ -x "$png_tool" ] || { echo "no $png_tool: build the project first" >&2; exit 2; }
mkfs.ext4 -q -F -d "$work/test" "$work/test.ext4" 64M

# Software emulation unless FBDASH_VM_ACCEL=kvm: a nested /dev/kvm may be there and hang.
accel=(-accel tcg)
[ "${FBDASH_VM_ACCEL:-tcg}" != kvm ] || accel=(-accel kvm -cpu host)
log=$work/results.log
: >"$log"
: >"$work/console.log"
mkdir -p "$work/screens"
. "$here/../vm/control-lines.sh"
start=$SECONDS
# boot_guest N: boot N of the guest, from power-on until it powers itself off (or the time
# left of FBDASH_VM_TIMEOUT runs out), serving its screendump requests; its two serial logs
# are added to console.log and results.log. Each boot is a cold start of a new QEMU: under
# software emulation a guest's own reboot has been seen to hang for good after the reset,
# with the second boot printing nothing.
boot_guest() {
  local dir=$work/boot$1 left=$((timeout - (SECONDS - start)))
  [ "$left" -gt 0 ] || return 0
  mkdir -p "$dir"
  control_fifos "$dir"
  timeout "$left" qemu-system-x86_64 -nodefaults -no-user-config -machine pc "${accel[@]}" \
    -m 1024 -smp 2 -display none -vga std -nic none \
    -drive file="$work/root.ext4",if=virtio,format=raw \
    -drive file="$work/test.ext4",if=virtio,format=raw \
    -kernel "$cache/vmlinuz-$key" -initrd "$cache/initrd-$key" \
    -append "root=/dev/vda rw console=ttyS0 quiet" -serial file:"$dir/console.log" \
    -serial file:"$dir/results.log" \
    -chardev "pipe,id=ctl,path=$dir/ctl" -serial chardev:ctl \
    -chardev "pipe,id=qmp,path=$dir/qmp" -mon chardev=qmp,mode=control \
    >"$dir/qemu.log" 2>&1 &
  qemu_pid=$!
  open_control "$dir"
  # Every whole line "@@FBVM SNAP NAME" from the guest gets a screendump, screens/NAME.ppm,
  # and then "go"; the guest waits for it, so each picture is taken at the moment it chose.
  local snaps=0 asked shot asked_at
  while kill -0 "$qemu_pid" 2>/dev/null; do
    mapfile -t asked < <(complete_lines "$dir/ctl.log" | grep -a '^@@FBVM SNAP ' | tr -d '\r')
    if [ ${#asked[@]} -gt $snaps ]; then
      shot=${asked[$snaps]#@@FBVM SNAP }
      [[ $shot =~ ^[a-z0-9-]+$ ]] || shot=unnamed-$snaps
      echo "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$work/screens/$shot.ppm\"}}" >&7
      asked_at=$SECONDS
      while [ "$(grep -c '"return"' "$dir/qmp.log" 2>/dev/null)" -lt $((snaps + 2)) ] &&
        [ $((SECONDS - asked_at)) -lt 30 ]; do
        sleep 0.05
      done
      snaps=$((snaps + 1))
      echo go >&8
      continue
    fi
    sleep 0.1
  done
  wait "$qemu_pid" || true
  qemu_pid=""
  close_control
  cat "$dir/console.log" >>"$work/console.log"
  cat "$dir/results.log" >>"$log"
}
# The first boot installs the packages, enables glancer and powers off; the second starts
# with glancer enabled and runs the rest.
boot_guest 1
if grep -aq '^FBDASH: phase install done' "$log"; then boot_guest 2; fi
echo "booted system: $((SECONDS - start)) s"
grep -a '^FBDASH:' "$log" | tr -d '\r'
if [ -n "${FBDASH_VM_LOG:-}" ]; then cp "$work/console.log" "$FBDASH_VM_LOG"; fi

# ---- the screens: kept as PNG files, then checked ----
failed=0
ok() { echo "FBDASH: ok $*"; }
fail() {
  echo "FBDASH: FAIL $*"
  failed=1
}
screens=${FBDASH_VM_SCREENS:-$build/boot-screens}
rm -rf "$screens"
mkdir -p "$screens"
for ppm in "$work"/screens/*.ppm; do
  [ -e "$ppm" ] || break
  "$png_tool" "$ppm" save "$screens/$(basename "$ppm" .ppm).png" >/dev/null ||
    fail "screen $(basename "$ppm"): not a picture"
done
# screen_checks NAME WHAT QUESTION...: fbemu-png's checks on screens/NAME.png.
screen_checks() {
  local name=$1 what=$2 out
  shift 2
  if [ ! -s "$screens/$name.png" ]; then
    fail "$what: no screendump $name.png"
  elif out=$("$png_tool" "$screens/$name.png" "$@" 2>&1); then
    ok "$what ($name.png)"
  else
    fail "$what ($name.png): $(grep -v '^ok' <<<"$out" | tr '\n' ' ')"
  fi
}
# The dashboard is drawn over the whole screen: ink in each quarter, more than a
# terminal's few colours. The login prompt: text in the top quarter, nothing below the
# middle, a terminal's colours.
for shot in glancer-boot:"boot: glancer's dashboard on screen" \
  salutor:"salutor's dashboard on screen" glancer-upgraded:"upgrade: glancer's dashboard on screen"; do
  name=${shot%%:*}
  [ -s "$screens/$name.png" ] || { fail "${shot#*:}: no screendump $name.png"; continue; }
  read -r w h < <("$png_tool" "$screens/$name.png" size)
  screen_checks "$name" "${shot#*:}" -e "colours > 8" \
    -e "bbox 000000 0 0 $((w / 2)) $((h / 2)) != none" -e "bbox 000000 $((w / 2)) 0 $((w / 2)) $((h / 2)) != none" \
    -e "bbox 000000 0 $((h / 2)) $((w / 2)) $((h / 2)) != none" \
    -e "bbox 000000 $((w / 2)) $((h / 2)) $((w / 2)) $((h / 2)) != none"
done
if [ -s "$screens/login-stop.png" ]; then
  read -r w h < <("$png_tool" "$screens/login-stop.png" size)
  screen_checks login-stop "stop: the login prompt on screen" -e "colours <= 4" \
    -e "bbox 000000 0 0 $w $((h / 4)) != none" -e "bbox 000000 0 $((h / 2)) $w $((h / 2)) = none"
else
  fail "stop: no screendump login-stop.png"
fi

# The readings under the sandbox against those outside it: the guest names the two
# screens and glancer's cell and grid sizes. Only the rows whose readings move may differ:
# the header's UTC time (the last 27 columns of its first row) and its uptime row, and
# the dashboard's uptime, CPU and memory rows (their reading and detail rows). The rows
# are those of glancer's layout on a grid of 98 x 29 cells (1280 x 800 at 24 points: the
# frame's inside starts at row 5, the sections two rows apart); everything else, the
# system line, the rule, the frame, the host line and the filesystem's two rows (18, 19),
# must be the same, but for the top quarter of a row below a moving one, which the
# descenders of its text reach (a "p" moved by a longer uptime).
compare=$(grep -a '^FBDASH: compare ' "$log" | tr -d '\r' | tail -n 1)
if [[ $compare =~ ^FBDASH:\ compare\ ([a-z0-9-]+)\ ([a-z0-9-]+)\ ([0-9]+)x([0-9]+)\ ([0-9]+)x([0-9]+)$ ]]; then
  a=${BASH_REMATCH[1]} b=${BASH_REMATCH[2]} cw=${BASH_REMATCH[3]} ch=${BASH_REMATCH[4]}
  gw=${BASH_REMATCH[5]} gh=${BASH_REMATCH[6]}
  if [ "${gw}x$gh" != 98x29 ]; then
    fail "readings: glancer's grid is ${gw}x$gh, the rows compared here are those of 98x29"
  elif ! cells=$("$here/screen-cells.sh" "$work/screens/$a.ppm" "$work/screens/$b.ppm" "$cw" "$ch"); then
    fail "readings: the screens $a and $b cannot be compared"
  else
    moving=" 1 7 10 11 14 15 " moved="" wrong=""
    while read -r row first last top bottom; do
      [ -n "$row" ] || continue
      if [[ $moving == *" $row "* ]] || { [ "$row" = 0 ] && [ "$first" -ge $((gw - 27)) ]; }; then
        moved="$moved $row"
      elif [[ $moving == *" $((row - 1)) "* ]] && [ "$bottom" -lt $((ch / 4)) ]; then
        moved="$moved $row(top $((bottom + 1)) lines)"
      else
        wrong="$wrong row $row (columns $first-$last, lines $top-$bottom);"
      fi
    done <<<"$cells"
    if [ -n "$wrong" ]; then
      fail "readings: $a and $b differ in rows that do not move:$wrong"
    else
      ok "readings: $a and $b alike but in the moving rows (differing:${moved:- none})"
    fi
    # The filesystem's rows hold text in both, so that alike means the same reading.
    for shot in "$a" "$b"; do
      screen_checks "$shot" "readings: the filesystem's rows drawn" -e "colours 0 $((18 * ch)) $((gw * cw)) $((2 * ch)) > 2"
    done
  fi
else
  fail "readings: the guest named no screens to compare"
fi

grep -aq '^FBDASH: phase enabled done, failed=0' "$log" &&
  grep -aq '^FBDASH: phase install done, failed=0' "$log" && [ "$failed" = 0 ] || {
  echo "FAIL: the booted system's checks did not all pass (serial log: FBDASH_VM_LOG=FILE; screens in $screens)" >&2
  exit 1
}
echo "ok: the packages on a booted Debian 12 (screens in $screens)"
