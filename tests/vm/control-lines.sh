# shellcheck shell=bash
# Sourced by the scripts that serve a guest's requests on a serial port (run-vm.sh,
# tests/package/boot-test.sh).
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
