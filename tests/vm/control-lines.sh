# shellcheck shell=bash
# Sourced by the scripts that serve a guest's requests on a serial port (run-vm.sh,
# tests/package/boot-test.sh).
#
# control_fifos DIR: makes the FIFOs of the two QEMU pipe chardevs "DIR/ctl" (the guest's
# serial control line) and "DIR/qmp" (the monitor), before QEMU starts.
control_fifos() {
  mkfifo "$1/ctl.in" "$1/ctl.out" "$1/qmp.in" "$1/qmp.out"
}

# open_control DIR: once QEMU is started, copies what the guest and the monitor say into
# DIR/ctl.log and DIR/qmp.log (the copying processes' ids added to $readers), opens the
# monitor's input as descriptor 7 and the control line's as 8, and starts the monitor's
# command mode.
open_control() {
  # Read-write opens of the FIFOs never block, whether or not QEMU has opened them yet.
  cat 0<>"$1/ctl.out" >"$1/ctl.log" &
  readers="${readers:+$readers }$!"
  cat 0<>"$1/qmp.out" >"$1/qmp.log" &
  readers="$readers $!"
  exec 7<>"$1/qmp.in" 8<>"$1/ctl.in"
  echo '{"execute":"qmp_capabilities"}' >&7
}

# close_control: once QEMU has ended, closes descriptors 7 and 8 and ends the copying
# processes of $readers, so that another guest can be served with open_control.
close_control() {
  exec 7>&- 8>&-
  kill $readers 2>/dev/null || true
  wait $readers 2>/dev/null || true
  readers=""
}
#
# complete_lines FILE: the lines of the guest's control output that are whole. The serial
# line arrives in pieces, and a request read before its end would lose its arguments (a
# screendump of the wrong device or head, or under a cut name).
complete_lines() {
  local text
  text=$(tr -d '\000' 2>/dev/null <"$1"; echo .)
  text=${text%.}
  if [[ $text != *$'\n' ]]; then
    if [[ $text == *$'\n'* ]]; then text=${text%$'\n'*}$'\n'; else text=""; fi
  fi
  printf '%s' "$text"
}
