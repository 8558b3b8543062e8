#!/bin/bash
# Runs inside the booted Debian 12 of tests/package/boot-test.sh, once per boot, from the
# test disk (/dev/vdb, mounted on /mnt/test), and reports on the second serial port
# (ttyS1; the first is the console) as lines "FBDASH: ok|FAIL ...". The packages to test
# are in /mnt/test/debs, three newer versions of glancer in /mnt/test/upgrade/1 to 3; the
# phase that is next is kept on the root disk from one boot to the next. Screendumps are asked of
# the host on the third serial port (ttyS2) and checked by it after the run.
set -u
# Out of the unit that starts it, whose start job would otherwise stay pending for the
# whole run and hold back the getty (Type=idle waits up to 5 s for pending jobs).
if [ "${1:-}" != --run ]; then
  exec systemd-run --quiet --collect --unit=fbdash-checks "$0" --run
fi
exec >/dev/ttyS1 2>&1
exec 3<>/dev/ttyS2
stty -F /dev/ttyS2 raw -echo
test=/mnt/test
state=/var/lib/fbdash-test
mkdir -p "$state"
phase=$(cat "$state/phase" 2>/dev/null || echo install)
failed=0
ok() { echo "FBDASH: ok $*"; }
fail() {
  echo "FBDASH: FAIL $*"
  failed=1
}
# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds or time is up.
# The time it took is reported. Two kinds of deadline: a wait for something that measures
# the program (the login prompt after a stop, the dashboard back after a terminal switch)
# keeps a bound of what the program must do; a wait that mostly measures the machine (a
# sandboxed service's start, a frame, a package's install) gets "slow" seconds, enough for
# a software-emulated guest sharing two loaded host cores with other guests (seen taking
# more than 10 s for a frame there), and ends as soon as the thing is there.
slow=45
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local start now
  start=$(date +%s%N)
  while ! "$@" >/dev/null 2>&1; do
    now=$(date +%s%N)
    if [ $(((now - start) / 1000000000)) -ge "$seconds" ]; then
      fail "$what (not within ${seconds} s)"
      return 1
    fi
    sleep 0.2
  done
  now=$(date +%s%N)
  ok "$what ($(((now - start) / 1000000)) ms)"
}
active() { [ "$(systemctl is-active "$1")" = active ]; }
inactive() { ! systemctl -q is-active "$1"; }
# tty1 shows a login prompt: the getty runs, the terminal is in text mode and its text
# ends with the prompt.
# What tty1 shows and what ran there, when a login prompt was expected and not seen.
tty1_report() {
  echo "FBDASH: info getty@tty1 $(systemctl is-active getty@tty1.service)," \
    "$("$test/vt_state" /dev/tty1), screen: $(tr -s ' ' </dev/vcs1 | tail -c 120)"
  journalctl -b -n 15 -o short-monotonic -u getty@tty1.service -u glancer.service -u salutor.service |
    sed 's/^/FBDASH: info /'
}
login_on() {
  active "getty@$1.service" && "$test/vt_state" "/dev/$1" | grep -q "^$1 text auto" &&
    tr -s ' ' <"/dev/vcs${1#tty}" | grep -q 'login: *$'
}
dashboard_on_tty1() {
  active "$1.service" && "$test/vt_state" /dev/tty1 | grep -q '^tty1 graphics process'
}
prop() { systemctl show -P "$2" "$1.service"; }
# snap NAME: the host takes a screendump, NAME.ppm; returns once it is taken.
snap() {
  echo "@@FBVM SNAP $1" >&3
  read -r -t 60 _ <&3 || fail "screendump $1: no answer from the host"
}
# next_frame WHAT: waits until the framebuffer changes, that is until the program (which
# draws its clock every second) has drawn a frame since the call.
# What the screen shows now: the framebuffer device's memory and, for a program drawing
# through the DRM card (whose frames flip between two buffers), the buffers the planes scan
# out (the kernel's DRM state in debugfs).
frame_state() {
  md5sum </dev/fb0
  grep -E '^[[:space:]]+fb=' /sys/kernel/debug/dri/0/state 2>/dev/null
}
frame_changed() { [ "$(frame_state)" != "$frame_before" ]; }
next_frame() {
  frame_before=$(frame_state)
  wait_for "$slow" "$1" frame_changed
}
# The lines a unit's program printed on its start: its font, cell and grid sizes.
sizes() { journalctl -b -o cat -u "$1" | grep -E '^(Font size|Display):' | tail -n 2; }
# A job that does not finish within 60 s is a failure of its own, not a hung test.
act() { timeout 60 systemctl "$@" || fail "systemctl $* did not finish (status $?)"; }
finish() {
  echo "FBDASH: phase $phase done, failed=$failed"
  [ "$failed" = 0 ] || echo failed >"$state/failed"
}

case $phase in
  install)
    apt-get install -y -q "$test"/debs/*.deb >"$state/apt.log" 2>&1 ||
      fail "apt-get install: $(tail -n 5 "$state/apt.log")"
    for p in glancer salutor; do
      [ "$(systemctl is-enabled $p.service)" = disabled ] || fail "$p enabled on install"
      inactive $p.service || fail "$p started on install"
    done
    login_on tty1 && ok "install: login prompt still on tty1" || fail "install: no login prompt on tty1"
    systemctl enable glancer.service >/dev/null 2>&1
    echo enabled >"$state/phase"
    finish
    # The host starts the next boot in a new QEMU once this one has powered off.
    systemctl poweroff
    ;;
  enabled)
    wait_for 90 "boot: glancer active and on tty1" dashboard_on_tty1 glancer
    [ "$(prop glancer NRestarts)" = 0 ] && ok "boot: NRestarts 0" || fail "boot: NRestarts $(prop glancer NRestarts)"
    if journalctl -b -u glancer.service | grep -Eqi 'failed|failure'; then
      fail "boot: failure in the journal: $(journalctl -b -u glancer.service | grep -Ei 'failed|failure' | head -n 3)"
    else
      ok "boot: no failure in the journal"
    fi
    # From the framebuffer's appearance to the dashboard's first frame, and from boot.
    fb=$(journalctl -b -k -o short-monotonic | grep -m1 ' fb0: ')
    up=$(journalctl -b -o short-monotonic -u glancer.service | grep -m1 'Display:')
    echo "FBDASH: info framebuffer: ${fb:-?}"
    echo "FBDASH: info dashboard: ${up:-?}"
    user=$(ps -o user= -p "$(prop glancer MainPID)")
    [ -n "$user" ] && [ "$user" != root ] && ok "user: $user" || fail "runs as '$user'"
    score=$(systemd-analyze security glancer.service 2>/dev/null | sed -n 's/.*Overall exposure level for glancer.service: \([0-9.]*\).*/\1/p')
    echo "FBDASH: info exposure $score"
    awk "BEGIN { exit !(\"$score\" != \"\" && $score <= 2.0) }" && ok "exposure $score" || fail "exposure '$score'"

    # The DRM cards' change events (udevadm trigger) reach the programs' event source as the
    # programs pick it (event_count auto: udev's, udevd running), in a network namespace of
    # its own as the units give the programs (which udev's do not reach, the kernel's do)
    # and in the host's.
    for net in private host; do
      props=()
      [ "$net" = private ] && props=(-p PrivateNetwork=yes)
      out=/run/fbdash-events-$net
      systemd-run --quiet --collect --wait --pipe "${props[@]}" "$test/event_count" 10 0 auto \
        >"$out" 2>&1 </dev/null &
      counter=$!
      if wait_for "$slow" "events, $net network: listening" grep -q '^listening' "$out"; then
        udevadm trigger --action=change --subsystem-match=drm
      fi
      wait "$counter"
      read -r _ returns _ events _ < <(grep '^returns' "$out")
      [ "${events:-0}" -ge 1 ] && ok "events, $net network: $returns returns, $events events" ||
        fail "events, $net network: $(tr '\n' ';' <"$out")"
    done

    # The readings under the sandbox against those of the same program, started with the
    # unit's command line, as root outside any sandbox on the same terminal and screen:
    # a screen of each, compared by the host (the header and the filesystem rows alike).
    # The header's distribution comes from lsb_release, a Python program, run once at the
    # start with a 5 s deadline: its time here says how near a boot came to that deadline.
    begin=$(date +%s%N)
    distribution=$(lsb_release -ds 2>&1)
    echo "FBDASH: info lsb_release -ds: '$distribution' in $((($(date +%s%N) - begin) / 1000000)) ms"
    next_frame "readings: a frame of the sandboxed glancer"
    snap glancer-boot
    act stop glancer.service
    wait_for 10 "readings: login prompt after the stop" login_on tty1
    command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/glancer.service)
    # The unit's command line, split at spaces as systemd does.
    # shellcheck disable=SC2086
    systemd-run --quiet --unit=glancer-outside --service-type=exec -p TTYPath=/dev/tty1 \
      -p StandardInput=tty-force -p StandardOutput=journal -p StandardError=journal \
      -p TTYReset=yes -p TTYVHangup=yes \
      -p Conflicts=getty@tty1.service -p After=getty@tty1.service $command
    wait_for "$slow" "readings: glancer outside the sandbox started" sh -c "journalctl -b -o cat -u glancer-outside | grep -q '^Display:'"
    # Its first frame whole: the one after it, which writes only the cells that changed.
    next_frame "readings: glancer outside the sandbox drew"
    next_frame "readings: glancer outside the sandbox drew again"
    snap glancer-outside
    user=$(ps -o user= -p "$(prop glancer-outside MainPID)")
    [ "$user" = root ] || fail "readings: glancer outside the sandbox runs as '$user', not root"
    inside=$(sizes glancer.service) outside=$(sizes glancer-outside.service)
    if [ -n "$inside" ] && [ "$inside" = "$outside" ]; then
      ok "readings: the same sizes inside and outside the sandbox: $(echo $inside)"
    else
      fail "readings: sizes '$(echo $inside)' in the sandbox, '$(echo $outside)' outside"
    fi
    cells=$(sed -n 's/.*Char dimensions: \([0-9]*x[0-9]*\) pixels.*/\1/p' <<<"$inside")
    grid=$(sed -n 's/.*Grid: \([0-9]*x[0-9]*\) chars.*/\1/p' <<<"$inside")
    echo "FBDASH: compare glancer-boot glancer-outside $cells $grid"
    act stop glancer-outside.service
    act start glancer.service
    wait_for "$slow" "readings: the service back on tty1" dashboard_on_tty1 glancer

    # The display driver bound again while the service runs: udev's rules give the new
    # node its group, and the dashboard must take the card within 0.5 s of udev's event
    # for it (both on the monotonic clock: udevadm's and the journal's).
    drv=/sys/bus/pci/drivers/bochs-drm
    pci=$(basename "$(ls -d $drv/0000:* | head -n 1)")
    stdbuf -oL udevadm monitor --udev --subsystem-match=drm >"$state/udev.log" 2>&1 &
    monitor=$!
    wait_for 10 "rebind: udev monitor listening" grep -q 'UDEV - the event' "$state/udev.log"
    since=$(date '+%Y-%m-%d %H:%M:%S')
    echo "$pci" >$drv/unbind
    wait_for 10 "rebind: the loss logged" sh -c "journalctl -b -o cat -u glancer.service --since '$since' | grep -q ' lost'"
    echo "$pci" >$drv/bind
    wait_for "$slow" "rebind: drawing again" sh -c "journalctl -b -o cat -u glancer.service --since '$since' | grep -q 'Drawing on /dev/dri/card'"
    kill "$monitor" 2>/dev/null
    added=$(grep -m1 -E '^UDEV +\[[0-9.]+\] add +[^ ]*/drm/card[0-9]+ \(drm\)' "$state/udev.log" |
      sed -E 's/^UDEV +\[([0-9.]+)\].*/\1/')
    # The first line drawing again after the loss's (the service's start may share its second).
    drawn=$(journalctl -b -o short-monotonic -u glancer.service --since "$since" |
      awk '/ lost/ { lost = 1 } lost && /Drawing on \/dev\/dri\/card/ { print; exit }' |
      sed -E 's/^\[ *([0-9.]+)\].*/\1/')
    echo "FBDASH: info rebind: udev's add event at ${added:-?}, drawing at ${drawn:-?}"
    if [ -n "$added" ] && [ -n "$drawn" ] && awk "BEGIN { exit !($drawn - $added <= 0.5) }"; then
      ok "rebind: drawing $(awk "BEGIN { printf \"%.0f\", ($drawn - $added) * 1000 }") ms after udev's event"
    else
      fail "rebind: drawing at ${drawn:-?}, udev's event at ${added:-?}: $(tail -n 5 "$state/udev.log" | tr '\n' ';')"
    fi
    wait_for "$slow" "rebind: the service on tty1" dashboard_on_tty1 glancer

    chvt 2
    wait_for "$slow" "chvt 2: login prompt on tty2" login_on tty2
    chvt 1
    wait_for 5 "chvt 1: dashboard back" sh -c "$test/vt_state /dev/tty1 | grep -q 'graphics process active 1'"

    pid=$(prop glancer MainPID)
    kill -9 "$pid"
    new_instance() {
      local now
      now=$(prop glancer MainPID)
      [ "$now" != 0 ] && [ "$now" != "$pid" ] && dashboard_on_tty1 glancer
    }
    wait_for "$slow" "kill -9: dashboard back" new_instance

    getty_starts() { journalctl -b -u getty@tty1.service | grep -c 'Started getty@tty1'; }
    before=$(getty_starts)
    for _ in $(seq 10); do act restart glancer.service; done
    wait_for "$slow" "ten restarts: still active" dashboard_on_tty1 glancer

    act start salutor.service
    wait_for "$slow" "salutor replaces glancer" sh -c "systemctl -q is-active salutor && ! systemctl -q is-active glancer && $test/vt_state /dev/tty1 | grep -q '^tty1 graphics process'"
    next_frame "salutor: a frame drawn"
    snap salutor
    act start glancer.service
    wait_for "$slow" "glancer replaces salutor" sh -c "systemctl -q is-active glancer && ! systemctl -q is-active salutor && $test/vt_state /dev/tty1 | grep -q '^tty1 graphics process'"

    # No login prompt in between: neither a restart nor a replacement starts the getty.
    [ "$(getty_starts)" = "$before" ] && ok "restarts and replacements: the getty left alone" ||
      fail "restarts and replacements started the getty $(($(getty_starts) - before)) times"
    act stop glancer.service
    wait_for 10 "stop: login prompt on tty1" login_on tty1 || tty1_report
    snap login-stop
    act start glancer.service
    wait_for "$slow" "start again: dashboard on tty1" dashboard_on_tty1 glancer

    # upgrade N: installs upgrade N of glancer with apt-get, as an upgrade comes.
    upgrade() {
      local begin want
      begin=$(date +%s%N)
      timeout 120 apt-get install -y -q "$test/upgrade/$1"/glancer_*.deb >"$state/apt.log" 2>&1 ||
        fail "apt-get install of upgrade $1: $(tail -n 3 "$state/apt.log")"
      echo "FBDASH: info upgrade $1: apt-get install took $((($(date +%s%N) - begin) / 1000000)) ms"
      want=$(dpkg-deb -f "$test/upgrade/$1"/glancer_*.deb Version)
      [ "$(dpkg-query -W -f '${Version}' glancer)" = "$want" ] || fail "upgrade $1: glancer is not at $want"
    }
    # A program that fails at every start: the restarts end at the start limit, and the
    # login prompt comes back (OnFailure=). A drop-in makes it fail at once and restart
    # quickly. The burst is the unit's own; the interval is widened, so that a slow guest
    # still reaches the limit (fifteen starts of a failing process take 15-30 s in a
    # software-emulated guest, more on a loaded machine) and the limit still holds for
    # the two starts after it.
    mkdir -p /run/systemd/system/glancer.service.d
    printf '[Unit]\nStartLimitIntervalSec=900\n[Service]\nExecStart=\nExecStart=/bin/false\nRestartSec=100ms\n' \
      >/run/systemd/system/glancer.service.d/fail.conf
    systemctl daemon-reload
    act restart glancer.service
    wait_for 300 "failing for good: login prompt on tty1" login_on tty1 || tty1_report
    # (The unit keeps the result of its last run, exit-code; the journal names the limit.)
    systemctl -q is-failed glancer.service &&
      journalctl -b -u glancer.service | grep -q 'Start request repeated too quickly' &&
      ok "failing for good: start limit hit" ||
      fail "failing for good: $(systemctl is-failed glancer.service), $(journalctl -b -u glancer.service | tail -n 2)"
    # A start by hand at the start limit is refused and runs nothing, so it may not touch
    # the getty: the same process, still showing its prompt, and the unit still failed.
    getty=$(prop getty@tty1 MainPID)
    if timeout 60 systemctl start glancer.service 2>/dev/null; then
      fail "one more start at the start limit: the start went through"
    elif login_on tty1 && [ "$(prop getty@tty1 MainPID)" = "$getty" ] && systemctl -q is-failed glancer.service; then
      ok "one more start at the start limit: refused, the login prompt left alone"
    else
      fail "one more start at the start limit: getty $getty then $(prop getty@tty1 MainPID), glancer $(systemctl is-active glancer.service)"
      tty1_report
    fi
    # An upgrade restarts the enabled unit. Its daemon-reload may clear the start limit,
    # and then the restart runs the failing program again, to the limit again; either way
    # it ends at the login prompt with the unit failed.
    getty=$(prop getty@tty1 MainPID)
    upgrade 1
    prompt_and_failed() { login_on tty1 && systemctl -q is-failed glancer.service; }
    wait_for 300 "upgrade of the failed unit: login prompt on tty1, the unit failed" prompt_and_failed || tty1_report
    if [ "$(prop getty@tty1 MainPID)" = "$getty" ]; then
      echo "FBDASH: info upgrade of the failed unit: the restart refused, the getty left alone"
    else
      echo "FBDASH: info upgrade of the failed unit: the restart ran the program again ($(prop glancer NRestarts) restarts)"
    fi
    rm -r /run/systemd/system/glancer.service.d
    systemctl daemon-reload
    systemctl reset-failed glancer.service
    act start glancer.service
    wait_for "$slow" "after the failure: dashboard on tty1" dashboard_on_tty1 glancer

    # An upgrade while the service runs restarts it: a new process, the dashboard back,
    # no failure. One while it is disabled and stopped leaves it stopped.
    pid=$(prop glancer MainPID)
    since=$(date '+%Y-%m-%d %H:%M:%S')
    before=$(getty_starts)
    upgrade 2
    wait_for "$slow" "upgrade: restarted, dashboard on tty1" new_instance
    next_frame "upgrade: a frame drawn"
    snap glancer-upgraded
    active glancer.service && [ "$(prop glancer Result)" = success ] &&
      ! journalctl -u glancer.service --since "$since" | grep -Eqi 'failed|failure' &&
      ok "upgrade: active, no failure" ||
      fail "upgrade: $(systemctl is-active glancer.service), $(prop glancer Result): $(journalctl -u glancer.service --since "$since" | tail -n 3)"
    [ "$(getty_starts)" = "$before" ] && ok "upgrade: the getty left alone" ||
      fail "upgrade: the getty started $(($(getty_starts) - before)) times"
    act disable --now glancer.service
    wait_for 10 "disabled and stopped: login prompt on tty1" login_on tty1 || tty1_report
    since=$(date '+%Y-%m-%d %H:%M:%S')
    upgrade 3
    # Not started at all, not even for a moment.
    inactive glancer.service && [ "$(systemctl is-enabled glancer.service)" = disabled ] &&
      ! journalctl -u glancer.service --since "$since" | grep -q 'Started ' &&
      ok "upgrade while disabled: not started" ||
      fail "upgrade while disabled: $(systemctl is-active glancer.service), $(systemctl is-enabled glancer.service): $(journalctl -u glancer.service --since "$since" | tail -n 2)"
    login_on tty1 && ok "upgrade while disabled: login prompt on tty1" || fail "upgrade while disabled: no login prompt on tty1"
    # Enabled and running again for the remove and the purge.
    act enable --now glancer.service
    wait_for "$slow" "enabled again: dashboard on tty1" dashboard_on_tty1 glancer

    timeout 120 apt-get remove -y -q glancer >"$state/apt.log" 2>&1 || fail "apt-get remove: $(tail -n 3 "$state/apt.log")"
    inactive glancer.service && ok "remove: stopped" || fail "remove: still running"
    wait_for 10 "remove: login prompt on tty1" login_on tty1 || tty1_report
    timeout 120 apt-get purge -y -q glancer salutor >"$state/apt.log" 2>&1 || fail "apt-get purge: $(tail -n 3 "$state/apt.log")"
    left=$(find /etc /lib/systemd /usr/lib/systemd /usr/bin /usr/share/doc /var/lib/systemd \
      \( -name '*glancer*' -o -name '*salutor*' \) 2>/dev/null)
    [ -z "$left" ] && ok "purge: nothing left" || fail "purge left: $left"
    echo done >"$state/phase"
    finish
    systemctl poweroff
    ;;
  *)
    systemctl poweroff
    ;;
esac
