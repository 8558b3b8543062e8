#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need on Debian 12.
# Run as root, or with sudo available.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libfreetype-dev   # TrueType parsing and anti-aliased rasterising
  libfmt-dev        # type-safe printf-style formatting
  libdrm-dev        # DRM/KMS output where there is no framebuffer device
  libpng-dev        # PNG output of the emulated framebuffer (test tool only)
  fonts-dejavu-core # the proportional fallback face embedded in the programs
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format   # sanitizers, fuzzing, formatting
  procps psmisc
)
# The VM tests boot Debian's own kernel under QEMU with busybox as the userland.
vm_packages=(qemu-system-x86 tiny-initramfs linux-image-amd64 busybox-static cpio kmod xz-utils)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

wanted=("${packages[@]}")
if [ -z "${FBDASH_SKIP_VM:-}" ]; then wanted+=("${vm_packages[@]}"); fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  # tiny-initramfs first, so the kernel package does not pull in initramfs-tools and udev.
  if printf '%s\n' "${missing[@]}" | grep -qx tiny-initramfs; then
    $sudo apt-get install -y -q --no-install-recommends tiny-initramfs
  fi
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
