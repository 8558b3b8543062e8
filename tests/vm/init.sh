#!/bin/sh
# /init of the test VM (busybox sh). Loads the framebuffer driver, runs the program with
# no arguments and standard input from /dev/null, asks the host for a screendump after
# RUN_SECONDS, stops the program with SIGTERM and sends its output and exit status back
# over the control serial port (CONTROL_TTY, default the second port ttyS1),
# base64-encoded between marker lines.
#
# With SCENARIO set the program runs on tty1 (its standard input) and the script switches
# virtual terminals with chvt while it runs, asking for a screendump at each point worth
# looking at:
#   switch     RUN_SECONDS in, to tty2, which gets a screenful of text (away.png); back to
#              tty1 (back.png, 0.8 s later); ten switches there and back within two
#              seconds (flips.png, 0.8 s after the last); SIGTERM on tty1.
#   away-stop  to tty2 at once, while the program starts, and a screenful of text there
#              (startup-away.png, RUN_SECONDS later); back to tty1 (startup-back.png);
#              to tty2 again and SIGTERM there; then tty1's modes (VTSTATE) and the screen
#              (stopped.png), still tty2's.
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
# A screendump by the host, DIR/NAME.png; returns once it is taken.
snap() {
  say "SNAP $*"
  read -r ack <&3
}
switch_to() {
  timeout 5 chvt "$1" || say "ERROR chvt $1 did not finish"
}
# A screenful of text on tty2, every row to the last column, so that whatever the program
# draws there, or fails to repaint on its return, shows.
fill_tty2() {
  line=################################################################
  line=$line$line
  {
    printf '\033[H\033[2J'
    n=0
    while [ $n -lt 50 ]; do
      echo "$line"
      n=$((n + 1))
    done
    printf 'tty2: a line of its own'
  } >/dev/tty2
}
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
# PROGRAM_ARGS is split at spaces on purpose.
# shellcheck disable=SC2086
if [ -n "$SCENARIO" ]; then
  "$PROGRAM" $PROGRAM_ARGS </dev/tty1 >/out/stdout 2>/out/stderr &
else
  "$PROGRAM" $PROGRAM_ARGS </dev/null >/out/stdout 2>/out/stderr &
fi
pid=$!
if [ "$SCENARIO" = away-stop ]; then
  switch_to 2
  fill_tty2
fi
n=0
while [ $n -lt $((RUN_SECONDS * 10)) ] && alive $pid; do
  usleep 100000
  n=$((n + 1))
  # Kernel messages on the console while the program runs, to be kept off its screen.
  [ -n "$CONSOLE_NOISE" ] && echo "<1>console noise $n: this line must not show on the dashboard" >/dev/kmsg
done

case $SCENARIO in
  switch)
    switch_to 2
    fill_tty2
    usleep 300000
    snap away
    switch_to 1
    usleep 800000
    snap back
    n=0
    while [ $n -lt 10 ]; do
      switch_to 2
      usleep 100000
      switch_to 1
      usleep 100000
      n=$((n + 1))
    done
    usleep 800000
    snap flips
    ;;
  away-stop)
    snap startup-away
    switch_to 1
    usleep 800000
    snap startup-back
    switch_to 2
    usleep 300000
    ;;
  *) snap ;;
esac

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
if [ "$SCENARIO" = away-stop ]; then
  say "VTSTATE $(/opt/vt_state /dev/tty1 2>&1)"
  snap stopped
fi

for f in stdout stderr; do
  say "BEGIN $f"
  base64 /out/$f >&3
  say "END $f"
done
say "STATUS $status"
say DONE
finish
