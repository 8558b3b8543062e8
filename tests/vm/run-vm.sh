#!/usr/bin/env bash
# Runs one program on a real Linux framebuffer: Debian's own kernel booted under QEMU with
# a busybox initramfs that holds the program and the libraries it links.
#
#   run-vm.sh --program PATH --driver bochs|cirrus|vesa|bochs-drm|virtio|none --mode WxH[xDEPTH]
#             [--seconds N] --out DIR [--cache DIR] [--kernel VERSION] [--append ARGS]
#             [--console-on]
#
# The program starts with no arguments and standard input from /dev/null. After N seconds
# (default 3) the host takes a screendump through QEMU's monitor, then the program gets
# SIGTERM. Results: DIR/stdout, DIR/stderr, DIR/status (exit status, 128 + signal number if
# a signal ended it), DIR/screen.png, DIR/fbmode (the mode the driver set up, as
# WxHxDEPTH of its virtual screen) and DIR/console.log (the kernel's and init's log).
#
# Drivers: bochs (bochs-drm on -vga std, 32 bits a pixel), cirrus (cirrus-drm on
# -vga cirrus, 16, 24 or 32 bits, up to 1280x1024), vesa (the kernel's vesafb, set by the
# BIOS at boot: 16 or 32 bits), bochs-drm and virtio (bochs-drm on a VGA device, virtio-gpu on
# -device virtio-vga, both with the kernel's fbdev emulation off: no /dev/fb*, only
# /dev/dri/card0, whose connector prefers the mode given; 32 bits), none (no framebuffer
# driver: the program finds no device).
#
# Exit status: 0 when the run completed (whatever the program's own status), 77 when QEMU,
# the kernel or busybox is not installed, 1 on any other failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program="" driver="" mode="" seconds=3 out="" cache="" kver="" append="" console_on=""

usage() {
  sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2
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
    *) usage ;;
  esac
done
[ -n "$program" ] && [ -n "$driver" ] && [ -n "$out" ] || usage
[ -x "$program" ] || die "not an executable: $program"
[[ $seconds =~ ^[0-9]+$ ]] || die "--seconds takes whole seconds"
[ -n "$cache" ] || cache=${TMPDIR:-/tmp}/fbdash-vm-cache-$(id -u)

# ---- what the host must have ----
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
command -v xz >/dev/null || skip "xz is not installed"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || skip "busybox is not installed"
if [ -z "$kver" ]; then
  for k in $(ls -1 /lib/modules 2>/dev/null | sort -V -r); do
    if [ -e "/boot/vmlinuz-$k" ]; then kver=$k; break; fi
  done
fi
[ -n "$kver" ] && [ -e "/boot/vmlinuz-$kver" ] || skip "no kernel with modules in /boot"
vmlinuz=/boot/vmlinuz-$kver
moddir=/lib/modules/$kver
[ -r "$vmlinuz" ] || skip "$vmlinuz is not readable"

# ---- the mode and the kernel command line for the driver ----
[[ $mode =~ ^([0-9]+)x([0-9]+)(x([0-9]+))?$ ]] || [ "$driver" = none ] ||
  die "--mode takes WIDTHxHEIGHT[xDEPTH]"
width=${BASH_REMATCH[1]:-1024} height=${BASH_REMATCH[2]:-768} depth=${BASH_REMATCH[4]:-32}

vga=std modules="" video="" boot=pvh no_fbdev="" devices=()
case $driver in
  bochs)
    [ "$depth" = 32 ] || die "bochs gives 32 bits a pixel only"
    modules=bochs video="video=Virtual-1:${width}x${height}M"
    ;;
  cirrus)
    vga=cirrus modules=cirrus video="video=VGA-1:${width}x${height}M-${depth}"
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
  none) ;;
  *) die "unknown driver $driver" ;;
esac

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
  for lib in $(ldd "$bin" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "$tree$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$tree$lib"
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
    for applet in $("$busybox" --list); do
      [ "$applet" = busybox ] || ln -sf busybox "$tree/bin/$applet"
    done
    install -m 0755 "$here/init.sh" "$tree/init"
    # What `lsb_release -ds` prints on the host, for the programs' header line.
    pretty=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-Linux}")
    printf '#!/bin/sh\necho "%s"\n' "$pretty" >"$tree/usr/bin/lsb_release"
    chmod 0755 "$tree/usr/bin/lsb_release"
    for drv in bochs cirrus virtio_pci virtio-gpu; do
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
    rm -f "$cache"/base-"$kver"-*.cpio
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
  rm -rf "$work"
}
trap cleanup EXIT

name=$(basename "$program")
mkdir -p "$work/tree/etc"
copy_with_libs "$work/tree" "$program" "/opt/$name"
mod_list=""
for m in $modules; do
  for path in $(module_order "$m" | sed 's/\.\(xz\|zst\)$//'); do
    case " $mod_list " in *" $path "*) ;; *) mod_list="$mod_list $path" ;; esac
  done
done
cat >"$work/tree/etc/vm.conf" <<EOF
DRIVER=$driver
PROGRAM=/opt/$name
RUN_SECONDS=$seconds
STOP_SECONDS=20
MODULES="$mod_list"
CONSOLE_NOISE=$console_on
NO_FBDEV=$no_fbdev
EOF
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
cmdline="$cmdline consoleblank=0 $video $append"
kernel=$vmlinux
[ "$boot" = pvh ] || kernel=$vmlinuz
mkfifo "$work/ctl.in" "$work/ctl.out" "$work/qmp.in" "$work/qmp.out"
qemu-system-x86_64 -nodefaults -no-user-config -machine pc -accel tcg -m 512 -smp 2 \
  -vga "$vga" "${devices[@]}" -display none -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd" -append "$cmdline" \
  -chardev "file,id=con,path=$out/console.log" -serial chardev:con \
  -chardev "pipe,id=ctl,path=$work/ctl" -serial chardev:ctl \
  -chardev "pipe,id=qmp,path=$work/qmp" -mon chardev=qmp,mode=control \
  >"$work/qemu.log" 2>&1 &
qemu_pid=$!
# Read-write opens of the FIFOs never block, whether or not QEMU has opened them yet.
cat 0<>"$work/ctl.out" >"$work/ctl.log" &
readers="$!"
cat 0<>"$work/qmp.out" >"$work/qmp.log" &
readers="$readers $!"
exec 7<>"$work/qmp.in" 8<>"$work/ctl.in"
echo '{"execute":"qmp_capabilities"}' >&7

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
fail_run() {
  cp "$work/ctl.log" "$out/control.log" 2>/dev/null || true
  cat "$work/qemu.log" >&2 || true
  tail -n 30 "$out/console.log" >&2 || true
  die "$*"
}

wait_marker START 120 || fail_run "the guest did not start the program"
wait_marker SNAP $((seconds + 60)) || fail_run "the guest did not ask for the screendump"
echo "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$out/screen.png\",\"format\":\"png\"}}" >&7
start=$SECONDS
while [ "$(grep -c '"return"' "$work/qmp.log" 2>/dev/null)" -lt 2 ]; do
  [ $((SECONDS - start)) -lt 30 ] || fail_run "no answer to the screendump"
  grep -q '"error"' "$work/qmp.log" && fail_run "screendump failed: $(cat "$work/qmp.log")"
  sleep 0.1
done
echo go >&8
wait_marker DONE 60 || fail_run "the guest did not report the program's end"

# ---- results ----
tr -d '\r' <"$work/ctl.log" >"$work/ctl.txt"
for f in stdout stderr; do
  sed -n "/^@@FBVM BEGIN $f\$/,/^@@FBVM END $f\$/p" "$work/ctl.txt" | sed '1d;$d' |
    base64 -d >"$out/$f" || fail_run "malformed $f section"
done
sed -n 's/^@@FBVM STATUS //p' "$work/ctl.txt" >"$out/status"
sed -n 's/^@@FBVM MODE //p' "$work/ctl.txt" >"$out/fbmode"
if [ "$driver" != none ] && [ "$(cat "$out/fbmode")" != "${width}x${height}x${depth}" ]; then
  echo "run-vm: warning: the driver set up $(cat "$out/fbmode"), not $mode" >&2
fi
grep '^@@FBVM ERROR' "$work/ctl.txt" | sed 's/^@@FBVM /guest: /' >&2 || true
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
[ -s "$out/status" ] || fail_run "no exit status"
echo "run-vm: $name on $driver ${mode:-}: status $(cat "$out/status"), $SECONDS s" >&2
