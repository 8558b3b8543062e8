#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need on Debian 12.
# Run as root, or with sudo available. FBDASH_SKIP_VM=1 leaves out the VM tests' packages,
# FBDASH_SKIP_CROSS=1 the arm64 and armhf cross builds' and the packaging tools.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libfreetype-dev   # TrueType parsing and anti-aliased rasterising
  libfmt-dev        # type-safe printf-style formatting
  libdrm-dev        # DRM/KMS output where there is no framebuffer device
  libudev-dev       # display device events once udev's rules ran (node group and mode set)
  libpng-dev        # PNG output of the emulated framebuffer (test tool only)
  fonts-dejavu-core # the proportional fallback face embedded in the programs
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format   # sanitizers, fuzzing, formatting
  clang-tidy-14     # bug-prone and performance checks in CI
  procps psmisc
  lsb-release       # the header's distribution (the programs run lsb_release -ds)
  python3           # the dead-mount test's FUSE server; the guide's names check
)
# The VM tests boot Debian's own kernel under QEMU with busybox as the userland.
vm_packages=(qemu-system-x86 tiny-initramfs linux-image-amd64 busybox-static cpio kmod xz-utils)
# ... and the packages' test on a booted Debian 12, whose image mmdebstrap makes.
vm_packages+=(mmdebstrap e2fsprogs)
# ... and, for arm64, qemu-system-aarch64 (Debian's arm64 kernel and busybox are fetched
# with apt-get download by tests/vm/run-vm.sh, not installed).
# ... and, for armhf, qemu-system-arm (the same package) and dtc, which patches the
# vexpress boards' device trees (Debian's armhf kernel and busybox are fetched likewise).
vm_cross_packages=(qemu-system-arm device-tree-compiler)
# The arm64 cross build (multiarch arm64 libraries), its tests under qemu-user, and the
# Debian packages' tools.
cross_packages=(
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
  libfreetype-dev:arm64 libfmt-dev:arm64 libpng-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
  libdrm-dev:arm64  # the DRM display, once it is part of the programs
  libudev-dev:arm64 # the display device events
  dpkg-dev lintian systemd man-db
  debhelper         # the packages are made with dpkg-buildpackage and debhelper
  piuparts mmdebstrap # install, upgrade and purge test of the packages, in a chroot of its own
  pkg-config:arm64  # aarch64-linux-gnu-pkg-config, which debhelper's cross build names
  # The same for armhf (32-bit ARM boards).
  g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
  libfreetype-dev:armhf libfmt-dev:armhf libpng-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf libdrm-dev:armhf libudev-dev:armhf pkg-config:armhf
)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

wanted=("${packages[@]}")
if [ -z "${FBDASH_SKIP_VM:-}" ]; then wanted+=("${vm_packages[@]}"); fi
if [ -z "${FBDASH_SKIP_CROSS:-}" ]; then
  wanted+=("${cross_packages[@]}")
  [ -n "${FBDASH_SKIP_VM:-}" ] || wanted+=("${vm_cross_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The arm64 libraries come from Debian's own archive as a second dpkg architecture.
  if [ -z "${FBDASH_SKIP_CROSS:-}" ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
  # ... and the armhf ones as a third.
  if [ -z "${FBDASH_SKIP_CROSS:-}" ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo dpkg --add-architecture armhf
  fi
  $sudo apt-get update -q
  # tiny-initramfs first, so the kernel package does not pull in initramfs-tools and udev.
  if printf '%s\n' "${missing[@]}" | grep -qx tiny-initramfs; then
    $sudo apt-get install -y -q --no-install-recommends tiny-initramfs
  fi
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
