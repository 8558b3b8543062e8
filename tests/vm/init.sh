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
#   tty1       no switch: screen.png RUN_SECONDS in, SIGTERM, then tty1's modes (VTSTATE).
#   switch     RUN_SECONDS in, to tty2, which gets a screenful of text (away.png); back to
#              tty1 (back.png, 0.8 s later); ten switches there and back within two
#              seconds (flips.png, 0.8 s after the last); SIGTERM on tty1.
#   away-stop  to tty2 at once, while the program starts, and a screenful of text there
#              (startup-away.png, RUN_SECONDS later); back to tty1 (startup-back.png);
#              to tty2 again and SIGTERM there; then tty1's modes (VTSTATE) and the screen
#              (stopped.png), still tty2's.
#   rebind     the display driver (bochs-drm, with fbdev emulation or without) unbound, then
#              bound again once the program
#              said the display is lost (within 3 s); back.png once it draws again (within
#              5 s of the bind); then SIGTERM and tty1's modes (VTSTATE).
#   instances  a second instance on the same screen, which must be refused at once without
#              touching tty1; then the first is killed with SIGKILL and a new one started
#              (screen.png once it draws); SIGTERM, then tty1's modes (VTSTATE).
#   blank      the screen blanked and unblanked through sysfs (bochs clears its video memory);
#              unblanked.png 2 s later, by when the picture must be whole again.
#   mode-change  another program sets /dev/fb0 to 800x600, then to 1280x1024 (fb_mode);
#              mode-800x600.png and mode-1280x1024.png once the program drew a new frame.
#   emulation-mode  another program sets bochs's DRM framebuffer emulation to 800x600
#              (fb_mode), which still shows its 1024x768 buffer; mode-set.png once the
#              program drew a new frame.
#   screen-lock  (with fbpreview as the program) an unprivileged second instance refused by
#              the connector's lock on sysfs, then, the first stopped, getting past it.
#   replug     the display device (bochs-display) unplugged through QEMU's monitor, another
#              plugged in at 800x600; plugged.png (that device) once the program draws on it.
#   outputs    virtio-gpu with two outputs: Virtual-1 forced off and Virtual-2 on while the
#              program draws on Virtual-1; head1.png (the second head) once Virtual-2 is lit.
#   heads      virtio-gpu with two outputs, Virtual-2 forced on before the program starts;
#              screen.png (head 0) and head1.png (head 1) once both CRTCs are enabled.
#   monitor-off  every connector forced off before the program starts, which must wait for
#              a monitor; switched on 4 s later (on.png once a CRTC is enabled again);
#              SIGTERM.
#   storm      a flood of "change" uevents on DRM card 0 (500 a second for 3 s) while the
#              program draws and event_count listens (10 s), pausing 200 ms after each return;
#              stormed.png after the flood, and the listener's counts on the console.
#   head-replug  as heads, with the program: then Virtual-2 forced off (head0-alone.png: the
#              first keeps drawing) and on again (head1-back.png once it is lit again).
#   cpu-storm  200 change events for the card within about a second while the program
#              draws; the program's CPU time over them and a second after is reported and
#              must stay under a second; after.png once it is over.
#   one-device a second instance on /dev/fb0 while the first draws on the DRM card of the
#              same device: refused at once, tty1 untouched.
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
# A command for QEMU's monitor (JSON); returns once the monitor answered.
monitor() {
  say "QMP $*"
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
# Waits up to $3 s for a line of file $1 that matches the extended regular expression $2,
# among the lines after the first $4 (default 0).
wait_log() {
  n=0
  while [ $n -lt $(($3 * 10)) ]; do
    tail -n +$((${4:-0} + 1)) "$1" 2>/dev/null | grep -qE "$2" && return 0
    usleep 100000
    n=$((n + 1))
  done
  return 1
}
# Waits up to $1 s for lit pixels in the first rows of /dev/fb0 (the header).
wait_fb_drawn() {
  n=0
  while [ $n -lt $(($1 * 10)) ]; do
    lit=$(dd if=/dev/fb0 bs=4096 count=64 2>/dev/null | tr -d '\000' | head -c 1 | wc -c)
    [ "$lit" = 1 ] && return 0
    usleep 100000
    n=$((n + 1))
  done
  return 1
}
# Waits up to $2 s until /dev/fb0 differs from the checksum $1, then until two reads 0.2 s
# apart agree: a frame was written and is complete.
wait_fb_rewritten() {
  n=0
  while [ $n -lt $(($2 * 10)) ] && [ "$(md5sum </dev/fb0)" = "$1" ]; do
    usleep 100000
    n=$((n + 1))
  done
  last=""
  while [ $n -lt $(($2 * 10)) ]; do
    now=$(md5sum </dev/fb0)
    [ "$now" = "$last" ] && [ "$now" != "$1" ] && return 0
    last=$now
    usleep 200000
    n=$((n + 2))
  done
  return 1
}
# Waits up to $1 s for a DRM connector whose CRTC shows something.
wait_drm_enabled() {
  n=0
  while [ $n -lt $(($1 * 10)) ]; do
    grep -qx enabled /sys/class/drm/card*-*/enabled 2>/dev/null && return 0
    usleep 100000
    n=$((n + 1))
  done
  return 1
}
# Centiseconds since boot.
uptime_cs() { awk '{ printf "%d", $1 * 100 }' /proc/uptime; }
# Writes "change" to the uevent file $1 about $2 times a second for $3 s: a tenth of the
# rate at each tenth of a second, then sleeps until the next one falls due.
uevent_storm() {
  storm_start=$(uptime_cs) tick=0
  while [ $tick -lt $(($3 * 10)) ]; do
    i=0
    while [ $i -lt $(($2 / 10)) ]; do
      echo change >"$1"
      i=$((i + 1))
    done
    tick=$((tick + 1))
    left=$((storm_start + tick * 10 - $(uptime_cs)))
    [ $left -gt 0 ] && usleep $((left * 10000))
  done
}
finish() {
  sync
  poweroff -f
}

for m in $MODULES; do
  args=""
  # Without fbdev emulation a DRM driver makes /dev/dri/card0 and no /dev/fb0.
  case $m in
    */drm_kms_helper.ko) [ -n "$NO_FBDEV" ] && args=fbdev_emulation=0 ;;
    */cirrusfb.ko) args=mode_option=$FB_MODE_OPTION ;;
    */vfb.ko) args=vfb_enable=1 ;;
  esac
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
  if [ "$DRIVER" = vfb ] && [ -e /dev/fb0 ]; then
    /opt/fb_mode /dev/fb0 "$FB_MODE_OPTION" >/dev/null || say "ERROR fb_mode $FB_MODE_OPTION failed"
  fi
  fb=/sys/class/graphics/fb0
  say "MODE $(cat $fb/virtual_size 2>/dev/null | tr , x)x$(cat $fb/bits_per_pixel 2>/dev/null)"
fi

# A zombie still answers kill -0, so liveness is read from /proc: a status that can be read
# and is neither a zombie (Z) nor one being released once the shell reaped it (X, whose
# entry stays for a moment).
alive() { grep -q '^State:[[:space:]]*[^ZX[:space:]]' "/proc/$1/status" 2>/dev/null; }

if [ "$SCENARIO" = monitor-off ]; then
  for c in /sys/class/drm/card0-*/status; do echo off >"$c"; done
fi
case $SCENARIO in
  heads | head-replug | one-head) echo on >/sys/class/drm/card0-Virtual-2/status ;;
esac
# Waits up to $2 s until connector $1 of card0 shows something.
wait_connector_lit() {
  n=0
  while [ $n -lt $(($2 * 10)) ]; do
    grep -qx enabled "/sys/class/drm/card0-$1/enabled" 2>/dev/null && return 0
    usleep 100000
    n=$((n + 1))
  done
  return 1
}
# The CPU time of process $1 so far, in clock ticks (user and system, /proc/PID/stat).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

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

# vfb at 1 bit a pixel: the dashboard's picture read back from the device memory. The
# visual is MONO01, so black is a set bit; lines of 16 bytes (128 pixels), 64 of them. The
# compact layout has rows of 12 pixels: the host's name and the uptime centred, then CPU,
# memory and filesystem, each its label, value and meter across the width. Within 10 s,
# below the 3 pixel rows the row above may reach into, the first two rows must have lit
# pixels in at least 6 of the 16 byte columns, each reading row in at least 15 (only the
# value's leading digits may be blank) from the first to the last; and most of the memory
# must be black.
if [ "$DRIVER" = vfb ]; then
  n=0 verdict=""
  while [ $n -lt 50 ]; do
    verdict=$(head -c 1024 /dev/fb0 | od -An -v -tu1 | awk '
      { for (i = 1; i <= NF; i++) { b[k++] = $i } }
      END {
        black = 0; for (i = 0; i < k; i++) if (b[i] == 255) black++
        ok = k == 1024 && black > 600
        printf "%d bytes, %d all black, lit columns by row:", k, black
        for (row = 0; row < 5; row++) {
          lit = 0; first = 0; last = 0
          for (c = 0; c < 16; c++) {
            on = 0; for (r = 12 * row + 3; r < 12 * row + 12; r++) if (b[r * 16 + c] != 255) on = 1
            lit += on; if (c == 0) first = on; if (c == 15) last = on
          }
          printf " %d", lit
          if (row < 2 && lit < 6) ok = 0
          if (row >= 2 && (lit < 15 || !first || !last)) ok = 0
        }
        exit !ok
      }') && break
    usleep 200000
    n=$((n + 1))
  done
  [ $n -lt 50 ] || say "ERROR vfb memory: $verdict"
fi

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
  rebind)
    drv=/sys/bus/pci/drivers/bochs-drm
    pci=$(basename "$(ls -d $drv/0000:* | head -n 1)")
    echo "$pci" >$drv/unbind
    wait_log /out/stderr "Display /dev/(fb0|dri/card[0-9]+ [^ ]+) lost" 3 ||
      say "ERROR the loss was not logged within 3 s"
    lost=$(wc -l </out/stderr)
    echo "$pci" >$drv/bind
    # The driver's DRM card can come before its framebuffer device: either will do.
    wait_log /out/stderr 'Drawing on /dev/(fb0:|dri/card[0-9]+,)' 5 "$lost" ||
      say "ERROR not drawing within 5 s of the bind"
    if tail -n +$((lost + 1)) /out/stderr | grep -q 'Drawing on /dev/fb0:'; then
      wait_fb_drawn 3 || say "ERROR nothing drawn on the new /dev/fb0"
    else
      wait_drm_enabled 3 || say "ERROR no CRTC enabled after the bind"
    fi
    snap back
    ;;
  instances)
    before=$(/opt/vt_state /dev/tty1 2>&1)
    timeout 10 "$PROGRAM" </dev/tty1 >/out/stdout2 2>/out/stderr2
    second=$?
    [ "$second" = 1 ] || say "ERROR the second instance ended with status $second"
    grep -q ': another instance of the program draws on it' /out/stderr2 ||
      say "ERROR the second instance said: $(tr '\n' ';' </out/stderr2)"
    [ "$(wc -l </out/stderr2)" = 1 ] || say "ERROR the second instance logged $(wc -l </out/stderr2) lines"
    [ "$(/opt/vt_state /dev/tty1 2>&1)" = "$before" ] || say "ERROR the second instance changed tty1"
    # The first dies without a chance to restore tty1; a new one starts on it.
    kill -KILL $pid
    wait $pid
    "$PROGRAM" </dev/tty1 >/out/stdout 2>/out/stderr &
    pid=$!
    wait_log /out/stderr 'Press Ctrl\+C to exit' 10 || say "ERROR the new instance did not start"
    wait_drm_enabled 5 || wait_fb_drawn 5 || say "ERROR nothing drawn by the new instance"
    snap
    ;;
  blank)
    # Unblanking sets bochs's mode again, which clears its video memory.
    echo 1 >/sys/class/graphics/fb0/blank
    usleep 300000
    echo 0 >/sys/class/graphics/fb0/blank
    # The whole picture must be back within 2 s: it is looked at then. (The framebuffer
    # device shows bochs's shadow buffer, which the unblank leaves as it was, so the guest
    # cannot see the picture come back.)
    usleep 2000000
    snap unblanked
    ;;
  mode-change)
    # Another program sets the mode; the dashboard must be whole at the new size.
    for m in 800x600x16 1280x1024x16; do
      before=$(md5sum </dev/fb0)
      /opt/fb_mode /dev/fb0 $m >/dev/null || say "ERROR fb_mode $m failed"
      size=${m%x*}
      wait_log /out/stderr "Drawing on /dev/fb0: $size" 3 || say "ERROR not drawing at $size within 3 s"
      # Two reads that agree must fall between two of the dashboard's steady frames, one a
      # second; under a loaded host a read of the whole framebuffer takes most of that
      # second, so this waits longer than for the log line.
      wait_fb_rewritten "$before" 8 || say "ERROR no new frame at $size"
      snap "mode-$size"
    done
    ;;
  emulation-mode)
    # Another program sets a smaller mode on a DRM driver's framebuffer emulation, which
    # keeps scanning out its whole buffer.
    before=$(md5sum </dev/fb0)
    logged=$(wc -l </out/stderr)
    /opt/fb_mode /dev/fb0 800x600x32 >/dev/null || say "ERROR fb_mode 800x600x32 failed"
    # For the console log: what the driver kept (its buffer's size as the virtual one).
    echo "emulation-mode: $(cat /sys/class/graphics/fb0/name) virtual $(cat /sys/class/graphics/fb0/virtual_size)"
    wait_log /out/stderr 'Display /dev/fb0 changed' 3 || say "ERROR the mode change was not seen within 3 s"
    wait_log /out/stderr 'Drawing on /dev/fb0: 1024x768' 3 "$logged" || say "ERROR not drawing at 1024x768 again within 3 s"
    wait_fb_rewritten "$before" 8 || say "ERROR no new frame after the mode change"
    snap mode-set
    ;;
  screen-lock)
    # The screen's lock, flocks on sysfs directories: a second instance, unprivileged, is
    # refused while the first holds the connector, and takes the lock once the first is gone
    # (then fails opening the root-only card node instead).
    echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
    echo 'nogroup:x:65534:' >>/etc/group
    as_nobody() { su -s /bin/sh nobody -c "$PROGRAM" >/dev/null 2>/out/stderr2; }
    # Its standard output is a file, written at its end: the lock shows that it draws.
    wait_locked() {
      n=0
      while [ $n -lt 40 ] && ! grep -q FLOCK /proc/locks; do
        usleep 100000
        n=$((n + 1))
      done
      grep -q FLOCK /proc/locks
    }
    wait_locked || say "ERROR the first instance took no lock"
    as_nobody
    grep -q 'DRM device /dev/dri/card0, connector Virtual-1: another instance of the program draws on it' /out/stderr2 ||
      say "ERROR the unprivileged instance said: $(tr '\n' ';' </out/stderr2)"
    kill -TERM $pid
    wait $pid
    as_nobody
    grep -q 'opening DRM device /dev/dri/card0: Permission denied' /out/stderr2 ||
      say "ERROR the unprivileged instance alone said: $(tr '\n' ';' </out/stderr2)"
    "$PROGRAM" </dev/tty1 >>/out/stdout 2>>/out/stderr &
    pid=$!
    wait_locked || say "ERROR the new instance took no lock"
    ;;
  replug)
    # The display device unplugged, and another one plugged in at 800x600.
    monitor '{"execute":"device_del","arguments":{"id":"disp0"}}'
    wait_log /out/stderr 'Display /dev/(fb0|dri/card[0-9]+ [^ ]+) lost' 5 ||
      say "ERROR the unplug was not seen within 5 s"
    monitor '{"execute":"device_add","arguments":{"driver":"bochs-display","id":"disp1","addr":"0x5","xres":800,"yres":600,"edid":true}}'
    # Its DRM card can come before its framebuffer device: either will do.
    wait_log /out/stderr 'Drawing on /dev/(fb0|dri/card[0-9]+)(, connector [^ ]+)?: 800x600' 5 ||
      say "ERROR not drawing on the new device within 5 s"
    if grep -q 'Drawing on /dev/fb0: 800x600' /out/stderr; then
      wait_fb_drawn 3 || say "ERROR nothing drawn on the new device"
    else
      wait_drm_enabled 3 || say "ERROR no CRTC enabled on the new device"
    fi
    snap plugged disp1
    ;;
  outputs)
    # The output in use goes off and the other comes on.
    echo off >/sys/class/drm/card0-Virtual-1/status
    echo on >/sys/class/drm/card0-Virtual-2/status
    wait_log /out/stderr 'connector Virtual-1 disconnected' 3 || say "ERROR the connector going off was not seen within 3 s"
    wait_log /out/stderr 'Drawing on /dev/dri/card0,' 3 || say "ERROR not drawing again within 3 s"
    n=0
    while [ $n -lt 30 ] && ! grep -qx enabled /sys/class/drm/card0-Virtual-2/enabled; do
      usleep 100000
      n=$((n + 1))
    done
    grep -qx enabled /sys/class/drm/card0-Virtual-2/enabled || say "ERROR Virtual-2 not lit"
    snap head1 gpu 1
    ;;
  heads)
    n=0
    while [ $n -lt 50 ] && ! { grep -qx enabled /sys/class/drm/card0-Virtual-1/enabled &&
      grep -qx enabled /sys/class/drm/card0-Virtual-2/enabled; }; do
      usleep 100000
      n=$((n + 1))
    done
    for c in Virtual-1 Virtual-2; do
      grep -qx enabled /sys/class/drm/card0-$c/enabled || say "ERROR $c not lit within 5 s"
    done
    snap screen gpu 0
    snap head1 gpu 1
    ;;
  one-head)
    # --connector Virtual-2: that head lit, the other left dark.
    wait_connector_lit Virtual-2 5 || say "ERROR Virtual-2 not lit within 5 s"
    grep -qx enabled /sys/class/drm/card0-Virtual-1/enabled && say "ERROR Virtual-1 lit"
    snap head1 gpu 1
    ;;
  monitor-off)
    wait_log /out/stderr 'Waiting for a monitor on /dev/dri/card0' 3 ||
      say "ERROR no wait for a monitor logged"
    # The monitor stays off for 4 s.
    usleep 4000000
    for c in /sys/class/drm/card0-*/status; do echo detect >"$c"; done
    wait_log /out/stderr 'Drawing on /dev/dri/card0' 4 || say "ERROR not drawing within 4 s of the monitor"
    wait_drm_enabled 3 || say "ERROR no CRTC enabled"
    snap on
    ;;
  storm)
    /opt/event_count 10 200 >/out/events 2>&1 &
    counter=$!
    wait_log /out/events '^listening' 5 || say "ERROR event_count did not start"
    before=$(cat /sys/kernel/uevent_seqnum)
    started=$(uptime_cs)
    uevent_storm /sys/class/drm/card0/uevent 500 3
    sent=$(($(cat /sys/kernel/uevent_seqnum) - before))
    took=$(($(uptime_cs) - started))
    [ $sent -ge 1500 ] || say "ERROR only $sent uevents sent"
    wait_log /out/events '^returns' 15 || say "ERROR event_count did not finish"
    wait $counter
    echo "storm: $sent uevents in $took cs; event_count: $(tail -n 1 /out/events)"
    # Each return drains the socket: it holds card 0's one merged change (and a lost-events
    # mark where the socket overran), and none comes once the storm is over. With a 200 ms
    # pause after each, the storm comes to one return a pause; a source that left events
    # queued would go on returning them for the listener's whole 10 s.
    set -- $(tail -n 1 /out/events)
    [ "$1" = returns ] && [ "$2" -ge 3 ] && [ "$2" -le $((took / 20 + 4)) ] &&
      [ "$4" -le $(($2 * 2)) ] && [ "$8" -le 2 ] ||
      say "ERROR $sent uevents in $took cs came to: $(tail -n 1 /out/events)"
    wait_drm_enabled 3 || say "ERROR no CRTC enabled after the storm"
    snap stormed
    ;;
  head-replug)
    for c in Virtual-1 Virtual-2; do
      wait_log /out/stderr "Drawing on /dev/dri/card0, connector $c:" 5 || say "ERROR not drawing on $c within 5 s"
    done
    wait_connector_lit Virtual-2 3 || say "ERROR Virtual-2 not lit"
    # A forced status sends no uevent where the driver does not poll its outputs (virtio-gpu),
    # so each change is followed by the hotplug uevent a monitor's plug or unplug would send.
    lines=$(wc -l </out/stderr)
    echo off >/sys/class/drm/card0-Virtual-2/status
    echo "change 00000000-0000-0000-0000-000000000001 HOTPLUG=1" >/sys/class/drm/card0/uevent
    wait_log /out/stderr 'Virtual-2' 3 "$lines" || say "ERROR the unplug of Virtual-2 was not seen within 3 s"
    snap head0-alone gpu 0
    lines=$(wc -l </out/stderr)
    echo on >/sys/class/drm/card0-Virtual-2/status
    echo "change 00000000-0000-0000-0000-000000000002 HOTPLUG=1" >/sys/class/drm/card0/uevent
    wait_log /out/stderr 'Drawing on /dev/dri/card0, connector Virtual-2:' 3 "$lines" ||
      say "ERROR not drawing on Virtual-2 again within 3 s"
    wait_connector_lit Virtual-2 3 || say "ERROR Virtual-2 not lit again"
    snap head1-back gpu 1
    ;;
  cpu-storm)
    wait_drm_enabled 5 || wait_fb_drawn 5 || say "ERROR nothing drawn before the storm"
    before=$(cpu_ticks $pid)
    n=0
    while [ $n -lt 200 ]; do
      echo "change 00000000-0000-0000-0000-00000000$(printf %04d $n) HOTPLUG=1" >/sys/class/drm/card0/uevent
      usleep 5000
      n=$((n + 1))
    done
    usleep 1000000
    after=$(cpu_ticks $pid)
    echo "cpu-storm: 200 change events, $((after - before)) ticks of the program's CPU ($(getconf CLK_TCK 2>/dev/null || echo 100) a second)"
    [ $((after - before)) -lt "$(getconf CLK_TCK 2>/dev/null || echo 100)" ] ||
      say "ERROR $((after - before)) ticks of CPU over the storm"
    alive $pid || say "ERROR the program ended during the storm"
    snap after
    ;;
  one-device)
    wait_drm_enabled 5 || say "ERROR the first instance lit no CRTC"
    before=$(/opt/vt_state /dev/tty1 2>&1)
    timeout 10 "$PROGRAM" -d /dev/fb0 </dev/tty1 >/out/stdout2 2>/out/stderr2
    second=$?
    [ "$second" = 1 ] || say "ERROR the second instance ended with status $second"
    grep -q 'another instance of the program draws on it' /out/stderr2 ||
      say "ERROR the second instance said: $(tr '\n' ';' </out/stderr2)"
    [ "$(/opt/vt_state /dev/tty1 2>&1)" = "$before" ] || say "ERROR the second instance changed tty1"
    snap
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
elif [ -n "$SCENARIO" ]; then
  say "VTSTATE $(/opt/vt_state /dev/tty1 2>&1)"
fi

for f in stdout stderr; do
  say "BEGIN $f"
  base64 /out/$f >&3
  say "END $f"
done
say "STATUS $status"
say DONE
finish
