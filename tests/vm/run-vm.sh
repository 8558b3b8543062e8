#!/usr/bin/env bash
# Runs one program on a real Linux framebuffer: Debian's own kernel booted under QEMU with
# a busybox initramfs that holds the program and the libraries it links.
#
#   run-vm.sh --program PATH --driver bochs|cirrus|vesa|bochs-drm|virtio|vfb|none --mode WxH[xDEPTH]
#             [--seconds N] --out DIR [--cache DIR] [--kernel VERSION] [--append ARGS]
#             [--console-on] [--scenario tty1|switch|away-stop|rebind|instances|monitor-off|heads|
#             mode-change|blank|outputs|replug|emulation-mode|screen-lock|storm --helper PATH...]
#             [--arch x86_64|aarch64|arm] [--deb PACKAGE.deb] [--args "PROGRAM ARGUMENTS"]
#
# The program starts with the --args (split at spaces; none by default) and standard input
# from /dev/null. After N seconds
# (default 3) the host takes a screendump through QEMU's monitor, then the program gets
# SIGTERM. Results: DIR/stdout, DIR/stderr, DIR/status (exit status, 128 + signal number if
# a signal ended it), DIR/screen.png, DIR/fbmode (the mode the driver set up, as
# WxHxDEPTH of its virtual screen), DIR/guest-errors (what went wrong in the guest, such
# as a chvt that did not return), DIR/started (seconds from QEMU's start to the program's)
# and DIR/console.log (the kernel's and init's log).
#
# A scenario runs the program on tty1 (its standard input) with the kernel's framebuffer
# console and switches virtual terminals with chvt while it runs (see init.sh); the host
# takes a screendump DIR/NAME.png whenever the guest asks for one. The helpers are copied
# into the guest's /opt: vt_state reports tty1's modes into DIR/vtstate, fb_mode sets a
# framebuffer mode as another program would.
#
# Drivers: bochs (bochs-drm on -vga std, 32 bits a pixel), cirrus (cirrus-drm on
# -vga cirrus, 16, 24 or 32 bits, up to 1280x1024), vesa (the kernel's vesafb, set by the
# BIOS at boot: 16 or 32 bits), bochs-drm and virtio (bochs-drm on a VGA device, virtio-gpu on
# -device virtio-vga, both with the kernel's fbdev emulation off: no /dev/fb*, only
# /dev/dri/card0, whose connector prefers the mode given; 32 bits), none (no framebuffer
# driver: the program finds no device).
#
# --arch aarch64 boots Debian's arm64 kernel under qemu-system-aarch64 -M virt with a
# bochs-display PCI card (drivers bochs and none); the kernel (linux-image-arm64) and
# busybox (busybox-static) are the arm64 packages, fetched with apt-get download and
# unpacked into the cache, and the program's libraries are the host's multiarch arm64 ones.
# --arch arm boots Debian's armhf kernel under qemu-system-arm, on vexpress-a9 or -a15 with
# a PL111 CLCD (driver clcd: 640x480x16 or 1024x768x32 on the a9, 800x600x8 on the a15) or
# on virt with virtio-gpu (driver virtio, DRM only); see arm-board.sh.
# --deb takes the program from a Debian package (usr/bin/<package>) instead of --program.
#
# Exit status: 0 when the run completed (whatever the program's own status), 77 when QEMU,
# the kernel or busybox is not installed, 75 when the guest never started the program (it
# ended before, or missed the deadline: the harness's failure, which vm-test.sh tries once
# more), 1 on any other failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program="" driver="" mode="" seconds=3 out="" cache="" kver="" append="" console_on="" args=""
scenario="" helpers=()
arch=x86_64 deb=""

usage() {
  sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
}
die() {
  echo "run-vm: $*" >&2
  exit 1
}
skip() {
  echo "run-vm: skipped: $*" >&2
  exit 77
}

while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --kernel) kver=$2; shift 2 ;;
    --append) append=$2; shift 2 ;;
    --console-on) console_on=1; shift ;;
    --scenario) scenario=$2; shift 2 ;;
    --helper) helpers+=("$2"); shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --deb) deb=$2; shift 2 ;;
    --args) args=$2; shift 2 ;;
    *) usage ;;
  esac
done
debdir=""
if [ -n "$deb" ]; then
  [ -s "$deb" ] || skip "no package $deb (scripts/package.sh makes it)"
  debdir=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-vm-deb.XXXXXX")
  trap 'rm -rf "$debdir"' EXIT
  dpkg-deb -x "$deb" "$debdir" || die "cannot unpack $deb"
  program=$debdir/usr/bin/$(dpkg-deb -f "$deb" Package)
fi
[ -n "$program" ] && [ -n "$driver" ] && [ -n "$out" ] || usage
[ -x "$program" ] || die "not an executable: $program"
case $arch in
  x86_64) ;;
  aarch64) [ "$driver" = bochs ] || [ "$driver" = none ] || die "aarch64 runs take bochs or none" ;;
  arm) . "$here/arm-board.sh" ;;
  *) die "--arch takes x86_64, aarch64 or arm" ;;
esac
[[ $seconds =~ ^[0-9]+$ ]] || die "--seconds takes whole seconds"
case $scenario in
  "" | tty1 | switch | away-stop | rebind | instances | monitor-off | mode-change | blank | outputs | heads | \
    head-replug | one-head | replug | emulation-mode | screen-lock | storm | cpu-storm | one-device) ;;
  *) die "unknown scenario $scenario" ;;
esac
for helper in ${helpers[@]+"${helpers[@]}"}; do
  [ -x "$helper" ] || die "not an executable: $helper"
done
[ -n "$cache" ] || cache=${TMPDIR:-/tmp}/fbdash-vm-cache-$(id -u)

# ---- what the host must have ----
command -v qemu-system-$arch >/dev/null || skip "qemu-system-$arch is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
command -v xz >/dev/null || skip "xz is not installed"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || skip "busybox is not installed"
root=""
# Debian's kernel (the one linux-image-FLAVOUR:DEBARCH depends on) and busybox of another
# architecture, unpacked into $cache/DEBARCH-root once (no package of that architecture is
# installed for them); sets root and busybox. Needs DEBARCH in dpkg (dpkg
# --add-architecture DEBARCH; apt-get update).
fetch_cross_root() {
  local debarch=$1 flavour=$2 dl kpkg p k
  root=$cache/$debarch-root
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -e "$root/.complete" ]; then
    dl=$(mktemp -d "$cache/dl.XXXXXX")
    kpkg=$(apt-cache depends "linux-image-$flavour:$debarch" 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1)
    [ -n "$kpkg" ] || { rm -rf "$dl"; skip "no linux-image-$flavour:$debarch in apt (dpkg --add-architecture $debarch; apt-get update)"; }
    (cd "$dl" && apt-get download -q "$kpkg" "busybox-static:$debarch" >/dev/null 2>&1) ||
      { rm -rf "$dl"; skip "apt-get download $kpkg busybox-static:$debarch failed"; }
    rm -rf "$root"
    for p in "$dl"/*.deb; do dpkg-deb -x "$p" "$root"; done
    rm -rf "$dl"
    # modules.dep is made when a kernel package is installed, so here by hand.
    for k in "$root"/lib/modules/*; do depmod -b "$root" "$(basename "$k")"; done
    touch "$root/.complete"
  fi
  flock -u 9
  busybox=$root/bin/busybox
}
case $arch in
  aarch64) fetch_cross_root arm64 arm64 ;;
  arm) fetch_cross_root armhf armmp ;;
esac
if [ -n "$root" ]; then
  [ -n "$kver" ] || kver=$(ls -1 "$root/lib/modules" | sort -V -r | head -n1)
  [ -n "$kver" ] && [ -e "$root/boot/vmlinuz-$kver" ] || die "no kernel in $root"
elif [ -z "$kver" ]; then
  for k in $(ls -1 /lib/modules 2>/dev/null | sort -V -r); do
    if [ -e "/boot/vmlinuz-$k" ]; then kver=$k; break; fi
  done
fi
[ -n "$kver" ] && [ -e "$root/boot/vmlinuz-$kver" ] || skip "no kernel with modules in /boot"
vmlinuz=$root/boot/vmlinuz-$kver
moddir=$root/lib/modules/$kver
[ -r "$vmlinuz" ] || skip "$vmlinuz is not readable"

# ---- the mode and the kernel command line for the driver ----
[[ $mode =~ ^([0-9]+)x([0-9]+)(x([0-9]+))?$ ]] || [ "$driver" = none ] ||
  die "--mode takes WIDTHxHEIGHT[xDEPTH]"
width=${BASH_REMATCH[1]:-1024} height=${BASH_REMATCH[2]:-768} depth=${BASH_REMATCH[4]:-32}

vga=std modules="" video="" boot=pvh no_fbdev="" devices=() fb_mode_option=""
case $driver in
  bochs)
    [ "$depth" = 32 ] || die "bochs gives 32 bits a pixel only"
    modules=bochs video="video=Virtual-1:${width}x${height}M"
    # The card's 16 MB of video memory hold 1920x1080 twice, not 3840x2160 once.
    [ $((width * height * 4)) -le $((8 << 20)) ] || devices=(-global VGA.vgamem_mb=128)
    ;;
  cirrus)
    vga=cirrus modules=cirrus video="video=VGA-1:${width}x${height}M-${depth}"
    ;;
  cirrusfb)
    # The old fbdev driver, whose mode other programs can change (FBIOPUT_VSCREENINFO);
    # insmod takes its mode as a module parameter.
    vga=cirrus modules=cirrusfb fb_mode_option="${width}x${height}-${depth}"
    ;;
  vesa)
    # VBE mode numbers of QEMU's VGA BIOS; the kernel takes them plus 0x200.
    case ${width}x${height}x${depth} in
      640x480x16) video=vga=0x311 ;;
      800x600x16) video=vga=0x314 ;;
      1024x768x16) video=vga=0x317 ;;
      1280x1024x16) video=vga=0x31a ;;
      640x480x32) video=vga=0x342 ;;
      800x600x32) video=vga=0x343 ;;
      1024x768x32) video=vga=0x344 ;;
      1280x1024x32) video=vga=0x345 ;;
      *) die "vesa modes: 640x480, 800x600, 1024x768, 1280x1024 at 16 or 32 bits" ;;
    esac
    boot=bzimage # the mode is set by the real-mode boot code, which PVH skips
    ;;
  bochs-drm)
    # Nothing sets a mode without fbdev emulation: the program takes the connector's
    # preferred mode, which the device's EDID gives as xres x yres.
    [ "$depth" = 32 ] || die "bochs-drm gives 32 bits a pixel only"
    vga=none devices=(-device "VGA,edid=on,xres=$width,yres=$height")
    modules=bochs no_fbdev=1
    ;;
  virtio)
    [ "$depth" = 32 ] || die "virtio-gpu gives 32 bits a pixel only"
    vga=none devices=(-device "virtio-vga,edid=on,xres=$width,yres=$height")
    modules="virtio_pci virtio-gpu" no_fbdev=1
    ;;
  bochs-display)
    # A PCI display without VGA that can be unplugged and plugged again (QEMU's monitor:
    # device_del, device_add), in its own bus slot; fbdev emulation on.
    [ "$depth" = 32 ] || die "bochs-display gives 32 bits a pixel only"
    vga=none devices=(-device "bochs-display,id=disp0,xres=$width,yres=$height,edid=on")
    modules=bochs
    ;;
  virtio2)
    # Two outputs, Virtual-1 and Virtual-2, both preferring the mode given.
    [ "$depth" = 32 ] || die "virtio-gpu gives 32 bits a pixel only"
    vga=none devices=(-device "virtio-vga,id=gpu,max_outputs=2,edid=on,xres=$width,yres=$height")
    modules="virtio_pci virtio-gpu" no_fbdev=1
    ;;
  vfb)
    # The kernel's virtual framebuffer in system memory (nothing on QEMU's display), at any
    # depth its check allows, 1 bit among them; fb_mode (a --helper) sets the mode once it
    # is there, and the guest checks the picture in its memory.
    modules=vfb fb_mode_option="${width}x${height}x${depth}"
    ;;
  none) ;;
  clcd) [ "$arch" = arm ] || die "clcd is the vexpress boards' (--arch arm)" ;;
  *) die "unknown driver $driver" ;;
esac
machine="" control_tty=""
[ "$arch" = arm ] && arm_driver
# arm64 boots its (gzip-compressed) Image directly.
[ "$arch" = x86_64 ] || boot=image

mkdir -p "$cache"
exec 9>"$cache/.lock"

# ---- cached: the uncompressed kernel (boots by PVH, skipping the decompressor) ----
vmlinux=$cache/vmlinux-$kver
if [ "$boot" = pvh ] && [ ! -s "$vmlinux" ]; then
  flock 9
  if [ ! -s "$vmlinux" ]; then
    # The compressed payload starts at an xz stream header; the first one that unpacks to
    # an ELF file is the kernel.
    for off in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | cut -d: -f1); do
      tail -c +$((off + 1)) "$vmlinuz" | xz -dc >"$vmlinux.tmp" 2>/dev/null || true
      if [ "$(head -c 4 "$vmlinux.tmp" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        mv "$vmlinux.tmp" "$vmlinux"
        break
      fi
    done
    rm -f "$vmlinux.tmp"
  fi
  flock -u 9
  [ -s "$vmlinux" ] || die "no xz-compressed ELF kernel found in $vmlinuz"
fi

# Copies a binary and every library that ldd lists (the dynamic loader included) into the
# tree at the same absolute paths.
copy_with_libs() {
  local tree=$1 bin=$2 dest=$3 lib
  install -D -m 0755 "$bin" "$tree$dest"
  if [ "$arch" != x86_64 ]; then
    copy_cross_libs "$tree" "$bin"
    return
  fi
  for lib in $(ldd "$bin" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "$tree$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$tree$lib"
  done
}

# The same for an arm64 or armhf binary, which the host's ldd cannot run: its interpreter and
# the libraries its NEEDED entries name, recursively, from the host's multiarch directories.
multiarch=aarch64-linux-gnu
[ "$arch" != arm ] || multiarch=arm-linux-gnueabihf
copy_cross_libs() {
  local tree=$1 bin=$2 interp lib dir found
  interp=$(readelf -l "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
  if [ -n "$interp" ] && [ ! -e "$tree$interp" ]; then
    install -D -m 0755 "$(readlink -f "$interp")" "$tree$interp"
  fi
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    found=""
    for dir in /lib/$multiarch /usr/lib/$multiarch; do
      [ -e "$dir/$lib" ] && found=$dir/$lib && break
    done
    [ -n "$found" ] || die "no $multiarch $lib for $bin (install its package of that architecture)"
    if [ ! -e "$tree$found" ]; then
      install -D -m 0755 "$(readlink -f "$found")" "$tree$found"
      copy_cross_libs "$tree" "$found"
    fi
  done
}

# Module paths for a driver, each after the modules it depends on.
module_order() {
  local name=$1
  awk -v want="$name" '
    { sub(":", "", $1); deps[$1] = ""; for (i = 2; i <= NF; i++) deps[$1] = deps[$1] " " $i
      n = split($1, parts, "/"); base = parts[n]; sub(/\.ko.*$/, "", base); path[base] = $1 }
    function visit(m,   d, k, i) {
      if (m in seen) return; seen[m] = 1
      k = split(deps[m], d, " "); for (i = k; i >= 1; i--) visit(d[i])
      print m
    }
    END { if (!(want in path)) exit 1; visit(path[want]) }' "$moddir/modules.dep"
}

# ---- cached: busybox, the init script and the driver modules ----
stamp=$(cat "$0" "$here/init.sh" "$busybox" | md5sum | cut -c1-12)
base=$cache/base-$kver-$stamp.cpio
if [ ! -s "$base" ]; then
  flock 9
  if [ ! -s "$base" ]; then
    tree=$(mktemp -d "$cache/tree.XXXXXX")
    mkdir -p "$tree"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,etc,out,lib/modules}
    copy_with_libs "$tree" "$busybox" /bin/busybox
    # The applets of the host's busybox (the same version) when the guest's is foreign.
    list=$busybox
    [ "$arch" = x86_64 ] || list=$(command -v busybox)
    for applet in $("$list" --list); do
      [ "$applet" = busybox ] || ln -sf busybox "$tree/bin/$applet"
    done
    install -m 0755 "$here/init.sh" "$tree/init"
    # What `lsb_release -ds` prints on the host, for the programs' header line.
    pretty=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-Linux}")
    printf '#!/bin/sh\necho "%s"\n' "$pretty" >"$tree/usr/bin/lsb_release"
    chmod 0755 "$tree/usr/bin/lsb_release"
    drivers="bochs cirrus cirrusfb virtio_pci virtio-gpu vfb"
    [ "$arch" != aarch64 ] || drivers=bochs
    [ "$arch" != arm ] || drivers=$arm_modules
    for drv in $drivers; do
      for m in $(module_order $drv); do
        mkdir -p "$(dirname "$tree/lib/modules/$m")"
        case $m in
          *.xz) xz -dc "$moddir/$m" >"$tree/lib/modules/${m%.xz}" ;;
          *.zst) zstd -qdc "$moddir/$m" >"$tree/lib/modules/${m%.zst}" ;;
          *) cp "$moddir/$m" "$tree/lib/modules/$m" ;;
        esac
      done
    done
    # The kernel opens /dev/console for init before anything is mounted.
    [ "$(id -u)" = 0 ] && mknod -m 600 "$tree/dev/console" c 5 1
    (cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$base.tmp"
    rm -f "${base%-*}"-*.cpio
    mv "$base.tmp" "$base"
    rm -rf "$tree"
  fi
  flock -u 9
fi

# ---- this run: the program, its libraries and the settings ----
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-vm.XXXXXX")
qemu_pid="" readers=""
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  [ -n "$readers" ] && kill $readers 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" ${debdir:+"$debdir"}
}
trap cleanup EXIT

name=$(basename "$program")
mkdir -p "$work/tree/etc"
copy_with_libs "$work/tree" "$program" "/opt/$name"
for helper in ${helpers[@]+"${helpers[@]}"}; do
  copy_with_libs "$work/tree" "$helper" "/opt/$(basename "$helper")"
done
mod_list=""
for m in $modules; do
  for path in $(module_order "$m" | sed 's/\.\(xz\|zst\)$//'); do
    case " $mod_list " in *" $path "*) ;; *) mod_list="$mod_list $path" ;; esac
  done
done
cat >"$work/tree/etc/vm.conf" <<EOF
DRIVER=$driver
PROGRAM=/opt/$name
PROGRAM_ARGS="$args"
RUN_SECONDS=$seconds
STOP_SECONDS=20
MODULES="$mod_list"
CONSOLE_NOISE=$console_on
SCENARIO=$scenario
NO_FBDEV=$no_fbdev
FB_MODE_OPTION=$fb_mode_option
EOF
# On arm64 the console is the board's PL011 and the control port a PCI 16550, ttyS0.
[ "$arch" != aarch64 ] || echo "CONTROL_TTY=/dev/ttyS0" >>"$work/tree/etc/vm.conf"
[ -z "$control_tty" ] || echo "CONTROL_TTY=$control_tty" >>"$work/tree/etc/vm.conf"
(cd "$work/tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$work/run.cpio"
cat "$base" "$work/run.cpio" >"$work/initrd"

# ---- boot ----
if [ -n "$console_on" ]; then
  # The kernel console on the screen too, with its blinking cursor and every message: the
  # program must keep all of it off the dashboard. init's console stays the serial port.
  cmdline="console=tty0 console=ttyS0 rdinit=/init panic=-1 loglevel=7"
else
  cmdline="console=ttyS0 rdinit=/init panic=-1 loglevel=4 vt.global_cursor_default=0"
fi
# Kept out of a boot under TCG, where a loaded host stretches them from a fraction of a second
# to minutes: the crypto self-tests (a 104 s soft lockup was seen in cryptomgr_test), and on
# x86 the check that the timer interrupt arrives within a few busy-wait loops, which panics a
# guest whose virtual CPU the host did not run meanwhile ("IO-APIC + timer doesn't work!").
cmdline="$cmdline consoleblank=0 cryptomgr.notests $video $append"
[ "$arch" != x86_64 ] || cmdline="$cmdline no_timer_check"
# One virtual CPU a guest: on a host with few cores, each guest's second vCPU thread competes
# with the other guests for the same cores (4 guests at once on 2 cores started the program
# in 4.0 s at the median with one, 5.6 s with two).
vcpus=1
kernel=$vmlinux
[ "$boot" = pvh ] || kernel=$vmlinuz
. "$here/control-lines.sh"
control_fifos "$work"
if [ "$arch" = aarch64 ]; then
  cmdline=${cmdline//ttyS0/ttyAMA0}
  # The card is there with driver none too (no module loaded), as on x86.
  display=(-device bochs-display)
  qemu-system-aarch64 -nodefaults -no-user-config -machine virt -cpu cortex-a57 -accel tcg \
    -m 512 -smp "$vcpus" "${display[@]}" -display none -no-reboot \
    -kernel "$vmlinuz" -initrd "$work/initrd" -append "$cmdline" \
    -chardev "file,id=con,path=$out/console.log" -serial chardev:con \
    -chardev "pipe,id=ctl,path=$work/ctl" -device pci-serial,chardev=ctl \
    -chardev "pipe,id=qmp,path=$work/qmp" -mon chardev=qmp,mode=control \
    >"$work/qemu.log" 2>&1 &
elif [ "$arch" = arm ]; then
  cmdline=${cmdline//ttyS0/ttyAMA0}
  arm_boot
else
qemu-system-x86_64 -nodefaults -no-user-config -machine pc -accel tcg -m 512 -smp "$vcpus" \
  -vga "$vga" "${devices[@]}" -display none -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd" -append "$cmdline" \
  -chardev "file,id=con,path=$out/console.log" -serial chardev:con \
  -chardev "pipe,id=ctl,path=$work/ctl" -serial chardev:ctl \
  -chardev "pipe,id=qmp,path=$work/qmp" -mon chardev=qmp,mode=control \
  >"$work/qemu.log" 2>&1 &
fi
qemu_pid=$!
booted=$(date +%s%N)
open_control "$work"

# Waits until the guest prints "@@FBVM WORD" or QEMU ends; false on timeout.
wait_marker() {
  local word=$1 limit=$2 start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    grep -q "^@@FBVM $word" "$work/ctl.log" 2>/dev/null && return 0
    kill -0 "$qemu_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# fail_run [--status N] MESSAGE: the guest's last words, then the message; exit N (1).
fail_run() {
  local status=1
  [ "$1" != --status ] || { status=$2; shift 2; }
  cp "$work/ctl.log" "$out/control.log" 2>/dev/null || true
  cat "$work/qemu.log" >&2 || true
  tail -n 30 "$out/console.log" >&2 || true
  echo "run-vm: $*" >&2
  exit "$status"
}

if ! wait_marker START 120; then
  why="before the guest ended"
  kill -0 "$qemu_pid" 2>/dev/null && why="within 120 s"
  fail_run --status 75 "the guest did not start the program $why"
fi
started_ms=$((($(date +%s%N) - booted) / 1000000))
printf '%d.%03d\n' $((started_ms / 1000)) $((started_ms % 1000)) >"$out/started"
echo "run-vm: the guest started the program $(cat "$out/started") s after QEMU" >&2
# Every "@@FBVM SNAP [NAME [DEVICE [HEAD]]]" gets a screendump, DIR/NAME.png (DIR/screen.png
# without a name; of that QEMU display device and head when given), and every "@@FBVM QMP
# JSON" has the monitor run that command (device_del, device_add); then "go". The guest
# waits for it, so each picture is taken, and each device is plugged, at the moment it
# chose. The loop ends with "@@FBVM DONE".
# Only whole lines are acted on (complete_lines).
# Sends a command to the monitor and waits for its answer (the answers are counted).
answers=1
monitor_run() {
  echo "$1" >&7
  answers=$((answers + 1))
  local wait_start=$SECONDS
  while [ "$(grep -c '"return"' "$work/qmp.log" 2>/dev/null)" -lt $answers ]; do
    [ $((SECONDS - wait_start)) -lt 30 ] || fail_run "no answer to: $request"
    grep -q '"error"' "$work/qmp.log" && fail_run "the monitor failed: $(cat "$work/qmp.log")"
    sleep 0.05
  done
}
snaps=0 start=$SECONDS
while :; do
  mapfile -t asked < <(complete_lines "$work/ctl.log" | grep -a '^@@FBVM \(SNAP\|QMP\)' |
    tr -d '\r')
  if [ ${#asked[@]} -gt $snaps ]; then
    request=${asked[$snaps]}
    if [[ $request == "@@FBVM QMP "* ]]; then
      monitor_run "${request#@@FBVM QMP }"
    else
      shot=${request#@@FBVM SNAP}
      shot=${shot# }
      target=""
      if [[ $shot =~ ^([^ ]+)\ ([^ ]+)(\ ([0-9]+))?$ ]]; then
        shot=${BASH_REMATCH[1]}
        target=",\"device\":\"${BASH_REMATCH[2]}\",\"head\":${BASH_REMATCH[4]:-0}"
      fi
      png=$out/${shot:-screen}.png
      dump="{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$png\",\"format\":\"png\"$target}}"
      monitor_run "$dump"
      # Again every half second until the screendump's checks pass (FBVM_READY_DIR/NAME.sh,
      # written by vm-test.sh), for up to 30 s.
      ready=${FBVM_READY_DIR:-/nonexistent}/${shot:-screen}.sh
      if [ -f "$ready" ]; then
        ready_start=$SECONDS
        while ! bash "$ready" "$png" && [ $((SECONDS - ready_start)) -lt 30 ]; do
          sleep 0.5
          monitor_run "$dump"
        done
      fi
    fi
    snaps=$((snaps + 1))
    echo go >&8
    continue
  fi
  grep -q '^@@FBVM DONE' "$work/ctl.log" 2>/dev/null && break
  kill -0 "$qemu_pid" 2>/dev/null || fail_run "the guest did not report the program's end"
  [ $((SECONDS - start)) -lt $((seconds + 120)) ] || fail_run "the guest did not finish in time"
  sleep 0.05
done

# ---- results ----
tr -d '\r' <"$work/ctl.log" >"$work/ctl.txt"
for f in stdout stderr; do
  sed -n "/^@@FBVM BEGIN $f\$/,/^@@FBVM END $f\$/p" "$work/ctl.txt" | sed '1d;$d' |
    base64 -d >"$out/$f" || fail_run "malformed $f section"
done
sed -n 's/^@@FBVM STATUS //p' "$work/ctl.txt" >"$out/status"
sed -n 's/^@@FBVM MODE //p' "$work/ctl.txt" >"$out/fbmode"
sed -n 's/^@@FBVM VTSTATE //p' "$work/ctl.txt" >"$out/vtstate"
if [ "$driver" != none ] && [ "$(cat "$out/fbmode")" != "${width}x${height}x${depth}" ]; then
  echo "run-vm: warning: the driver set up $(cat "$out/fbmode"), not $mode" >&2
fi
sed -n 's/^@@FBVM ERROR //p' "$work/ctl.txt" >"$out/guest-errors"
sed 's/^/guest: ERROR /' "$out/guest-errors" >&2
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
[ -s "$out/status" ] || fail_run "no exit status"
echo "run-vm: $name on $driver ${mode:-}: status $(cat "$out/status"), $SECONDS s" >&2
