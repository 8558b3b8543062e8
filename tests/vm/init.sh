#!/bin/sh
# /init of the test VM (busybox sh). Loads the framebuffer driver, runs the program with
# no arguments and standard input from /dev/null, asks the host for a screendump after
# RUN_SECONDS, stops the program with SIGTERM and sends its output and exit status back
# over the control serial port (CONTROL_TTY, default the second port ttyS1),
# base64-encoded between marker lines.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t devtmpfs devtmpfs /dev 2>/dev/null
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
mkdir -p /out
hostname fbdash-vm

. /etc/vm.conf

CONTROL=${CONTROL_TTY:-/dev/ttyS1}
exec 3<>"$CONTROL"
stty -F "$CONTROL" raw -echo
say() { echo "@@FBVM $*" >&3; }
finish() {
  sync
  poweroff -f
}

for m in $MODULES; do
  insmod "/lib/modules/$m" || say "ERROR insmod $m"
done
if [ "$DRIVER" != none ]; then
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
