#!/bin/sh
# /init of the test VM (busybox sh). Loads the framebuffer driver, runs the program with
# no arguments and standard input from /dev/null, asks the host for a screendump after
# RUN_SECONDS, stops the program with SIGTERM and sends its output and exit status back
# over the second serial port (ttyS1), base64-encoded between marker lines.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t devtmpfs devtmpfs /dev 2>/dev/null
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
mkdir -p /out
hostname fbdash-vm

. /etc/vm.conf

exec 3<>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo
say() { echo "@@FBVM $*" >&3; }
finish() {
  sync
  poweroff -f
}

for m in $MODULES; do
  args=""
  # Without fbdev emulation a DRM driver makes /dev/dri/card0 and no /dev/fb0.
  case $m in */drm_kms_helper.ko) [ -n "$NO_FBDEV" ] && args=fbdev_emulation=0 ;; esac
  insmod "/lib/modules/$m" $args || say "ERROR insmod $m"
done
if [ -n "$NO_FBDEV" ]; then
  n=0
  while [ ! -e /dev/dri/card0 ] && [ $n -lt 200 ]; do
    usleep 100000
    n=$((n + 1))
  done
  [ -e /dev/dri/card0 ] || say "ERROR no /dev/dri/card0 after loading the driver"
  usleep 500000
  [ -e /dev/fb0 ] && say "ERROR /dev/fb0 exists with fbdev emulation off"
  # The preferred mode of the first connected connector comes first in its list. Nothing has
  # probed the connectors yet: writing "detect" does.
  for c in /sys/class/drm/card0-*; do
    echo detect >"$c/status" 2>/dev/null
    [ "$(cat "$c/status" 2>/dev/null)" = connected ] || continue
    say "MODE $(head -n 1 "$c/modes")x32"
    break
  done
elif [ "$DRIVER" != none ]; then
  n=0
  while [ ! -e /dev/fb0 ] && [ $n -lt 200 ]; do
    usleep 100000
    n=$((n + 1))
  done
  [ -e /dev/fb0 ] || say "ERROR no /dev/fb0 after loading the driver"
  fb=/sys/class/graphics/fb0
  say "MODE $(cat $fb/virtual_size 2>/dev/null | tr , x)x$(cat $fb/bits_per_pixel 2>/dev/null)"
fi

# A zombie still answers kill -0, so liveness is read from /proc.
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

say START
"$PROGRAM" </dev/null >/out/stdout 2>/out/stderr &
pid=$!
n=0
while [ $n -lt $((RUN_SECONDS * 10)) ] && alive $pid; do
  usleep 100000
  n=$((n + 1))
  # Kernel messages on the console while the program runs, to be kept off its screen.
  [ -n "$CONSOLE_NOISE" ] && echo "<1>console noise $n: this line must not show on the dashboard" >/dev/kmsg
done

say SNAP
read -r ack <&3

kill -TERM $pid 2>/dev/null
n=0
while [ $n -lt $((STOP_SECONDS * 10)) ] && alive $pid; do
  usleep 100000
  n=$((n + 1))
done
if alive $pid; then
  say "ERROR still running $STOP_SECONDS s after SIGTERM; killed"
  kill -KILL $pid
fi
wait $pid
status=$?

for f in stdout stderr; do
  say "BEGIN $f"
  base64 /out/$f >&3
  say "END $f"
done
say "STATUS $status"
say DONE
finish
