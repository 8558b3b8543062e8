#!/usr/bin/env bash
# Boots a real Debian 12 (systemd, udev, logind, getty, Debian's kernel and initramfs)
# under QEMU, installs the amd64 packages with apt-get and checks them as a user would
# (tests/package/boot-guest.sh, two boots: install, then enabled): the dashboard after a
# reboot with no restart and no failure, terminal switches, kill -9, ten restarts,
# glancer and salutor replacing each other, the login prompt after a stop and a remove,
# the service's user and exposure score, nothing left after a purge.
#   tests/package/boot-test.sh BUILD_DIR DEB...
# BUILD_DIR holds the vt_state helper (tests/vt_state). The image is made with mmdebstrap
# from Debian's archive into FBDASH_VM_CACHE (default ~/.cache/fbdash-vm), once for each
# version of its recipe below; the packages come on a second disk. KVM with
# FBDASH_VM_ACCEL=kvm. Exit status 0 when every check passed.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
[ "$#" -gt 0 ] || { echo "usage: $0 BUILD_DIR DEB..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=${FBDASH_VM_CACHE:-$HOME/.cache/fbdash-vm}
timeout=${FBDASH_VM_TIMEOUT:-300}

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
[ -n "${FBDASH_VM_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cp --sparse=always "$image" "$work/root.ext4"
mkdir -p "$work/test/debs"
cp "$@" "$work/test/debs/"
cp "$here/boot-guest.sh" "$build/tests/vt_state" "$work/test/"
mkfs.ext4 -q -F -d "$work/test" "$work/test.ext4" 64M

# Software emulation unless FBDASH_VM_ACCEL=kvm: a nested /dev/kvm may be there and hang.
accel=(-accel tcg)
[ "${FBDASH_VM_ACCEL:-tcg}" != kvm ] || accel=(-accel kvm -cpu host)
log=$work/results.log
start=$SECONDS
timeout "$timeout" qemu-system-x86_64 -nodefaults -no-user-config -machine pc "${accel[@]}" \
  -m 1024 -smp 2 -display none -vga std -nic none \
  -drive file="$work/root.ext4",if=virtio,format=raw \
  -drive file="$work/test.ext4",if=virtio,format=raw \
  -kernel "$cache/vmlinuz-$key" -initrd "$cache/initrd-$key" \
  -append "root=/dev/vda rw console=ttyS0 quiet" -serial file:"$work/console.log" -serial file:"$log" || true
echo "booted system: $((SECONDS - start)) s"
grep -a '^FBDASH:' "$log" | tr -d '\r'
if [ -n "${FBDASH_VM_LOG:-}" ]; then cp "$work/console.log" "$FBDASH_VM_LOG"; fi
grep -aq '^FBDASH: phase enabled done, failed=0' "$log" &&
  grep -aq '^FBDASH: phase install done, failed=0' "$log" || {
  echo "FAIL: the booted system's checks did not all pass (serial log: FBDASH_VM_LOG=FILE)" >&2
  exit 1
}
echo "ok: the packages on a booted Debian 12"
