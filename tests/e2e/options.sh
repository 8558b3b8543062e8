#!/usr/bin/env bash
# Whole-program tests of the command line on the emulated framebuffer: what --help,
# --version and a wrong command line print without touching a device, the device that
# --device and FRAMEBUFFER choose (and nothing else), the reasons a device that cannot be
# opened gives, and the grid that --font-size gives.
# usage: options.sh BUILD_DIR CASE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_setup "$@"
VERSION=$(dpkg-parsechangelog -l "$here/../../debian/changelog" -S Version | sed 's/^[0-9]*://; s/-[^-]*$//')
ADVICE="run as root, or add the user to the video group"

# run_once OUT PROGRAM ARGS...: runs PROGRAM to its end under the emulator (FBEMU_*
# variables of the caller) with the emulated console, leaving OUT/stdout, stderr, status
# and console.
run_once() {
  local out=$1 prog=$2
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  local status=0
  emulated_prefix
  FBEMU_CONSOLE=$out/console FBEMU_PNG=$out/screen.png timeout 20 "${EMULATED[@]}" "$prog" "$@" \
    </dev/null >"$out/stdout" 2>"$out/stderr" || status=$?
  echo "$status" >"$out/status"
}

# Nothing of the emulator was touched: an invalid mode would have ended the process with
# status 2 and its own message at the first look at a framebuffer path; no screen, and the
# console never changed.
expect_untouched() {
  ! grep -q fbemu "$1/stderr" || fail "the emulator was reached: $(cat "$1/stderr")"
  [ ! -e "$1/screen.png" ] || fail "a screen was written"
  [ ! -s "$1/console" ] || fail "the console changed: $(cat "$1/console")"
}

case $CASE in
help_version)
  for prog in "$GLANCER" "$SALUTOR"; do
    name=$(basename "$prog")
    for args in "--help" "-h" "--device /dev/fb1 --help"; do
      # shellcheck disable=SC2086 # the words of args are the arguments
      FBEMU_MODE=invalid run_once "$OUT" "$prog" $args
      expect_status "$OUT" 0
      expect_untouched "$OUT"
      [ "$(head -1 "$OUT/stdout")" = "Usage: $name [OPTION]..." ] ||
        fail "$name $args: usage: $(cat "$OUT/stdout")"
      for opt in "-d, --device=PATH" "--font-size=N" "-h, --help" "-V, --version" FRAMEBUFFER TZ; do
        grep -q -F -- "$opt" "$OUT/stdout" || fail "$name $args: the usage lacks $opt"
      done
      # What the program shows, in its second line.
      shows="Shows the host name, the time since boot, the CPU load"
      [ "$name" = glancer ] || shows="Shows a greeting with the local date and time"
      [[ "$(sed -n 2p "$OUT/stdout")" == "$shows"* ]] || fail "$name $args: the usage does not say what it shows: $(sed -n 2p "$OUT/stdout")"
      [ ! -s "$OUT/stderr" ] || fail "$name $args: stderr: $(cat "$OUT/stderr")"
    done
    for args in "--version" "-V"; do
      FBEMU_MODE=invalid run_once "$OUT" "$prog" "$args"
      expect_status "$OUT" 0
      expect_untouched "$OUT"
      [ "$(cat "$OUT/stdout")" = "$name $VERSION" ] || fail "$name $args: $(cat "$OUT/stdout")"
      [ ! -s "$OUT/stderr" ] || fail "$name $args: stderr: $(cat "$OUT/stderr")"
    done
  done
  ;;
usage_errors)
  # Each: the arguments, then the error line.
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    FBEMU_MODE=invalid run_once "$OUT" "$GLANCER" $args
    expect_status "$OUT" 2
    expect_untouched "$OUT"
    [ ! -s "$OUT/stdout" ] || fail "$args: stdout: $(cat "$OUT/stdout")"
    [ "$(head -1 "$OUT/stderr")" = "glancer: $want" ] || fail "$args: $(head -1 "$OUT/stderr")"
    [ "$(sed -n 2p "$OUT/stderr")" = "Usage: glancer [OPTION]..." ] ||
      fail "$args: no usage on stderr: $(cat "$OUT/stderr")"
  done <<'CASES'
foo|unexpected argument 'foo'
--frobnicate|unrecognized option '--frobnicate'
-x|invalid option -- 'x'
--font-size 3|invalid font size '3': give whole points from 4 to 200
--font-size big|invalid font size 'big': give whole points from 4 to 200
--device|option '--device' requires an argument
CASES
  ;;
device_choice)
  # Two devices that both work: the one named is the one drawn on, however it is named.
  export FBEMU_MODE=800x480x16 FBEMU_PATHS=/dev/fb0,/dev/fb1
  stop_log=("Starting glancer..." "Press Ctrl+C to exit" "Received shutdown signal"
    "Stopping the dashboard..." "glancer exited cleanly")
  for args in "--device /dev/fb1" "-d/dev/fb1" "--device=/dev/fb1"; do
    # shellcheck disable=SC2086
    run_program "$OUT" "$GLANCER" 1 TERM -- $args
    expect_status "$OUT" 0
    expect_log "$OUT" "$(drawing_line 800x480x16 /dev/fb1)" "${stop_log[@]}"
  done
  FRAMEBUFFER=/dev/fb1 run_program "$OUT" "$GLANCER" 1 TERM
  expect_status "$OUT" 0
  expect_log "$OUT" "$(drawing_line 800x480x16 /dev/fb1)" "${stop_log[@]}"
  # The command line wins over the environment.
  FRAMEBUFFER=/dev/fb1 run_program "$OUT" "$GLANCER" 1 TERM -- --device /dev/fb0
  expect_status "$OUT" 0
  expect_log "$OUT" "$(drawing_line 800x480x16 /dev/fb0)" "${stop_log[@]}"
  # Only that device: when it fails, /dev/fb0, which works, is not tried.
  export FBEMU_PATHS=/dev/fb0,/dev/fb1:noopen
  run_program "$OUT" "$GLANCER" 0 -- --device /dev/fb1
  expect_status "$OUT" 1
  expect_log "$OUT" \
    "Failed to open the device named by --device: opening framebuffer /dev/fb1: Permission denied; $ADVICE"
  [ ! -e "$OUT/screen.png" ] || fail "--device: drew on another device"
  FRAMEBUFFER=/dev/fb1 run_program "$OUT" "$GLANCER" 0
  expect_status "$OUT" 1
  expect_log "$OUT" \
    "Failed to open the device named by FRAMEBUFFER: opening framebuffer /dev/fb1: Permission denied; $ADVICE"
  [ ! -e "$OUT/screen.png" ] || fail "FRAMEBUFFER: drew on another device"
  # A DRM card that is not there, while /dev/fb0 works.
  run_program "$OUT" "$GLANCER" 0 -- --device /dev/dri/card0
  expect_status "$OUT" 1
  expect_log "$OUT" \
    "Failed to open the device named by --device: opening DRM device /dev/dri/card0: No such file or directory"
  ;;
open_failures)
  # Without options: every device that exists, with its reason, then the summary; the old
  # line where no device exists at all.
  FBEMU_PATHS=/dev/fb0:noopen run_program "$OUT" "$GLANCER" 0
  expect_status "$OUT" 1
  expect_log "$OUT" "opening framebuffer /dev/fb0: Permission denied; $ADVICE" \
    "Failed to open framebuffer: no usable framebuffer or DRM device (tried /dev/fb0)"
  FBEMU_PATHS=/dev/fb0:noioctl,/dev/fb1:nommap,/dev/graphics/fb0:nofix \
    run_program "$OUT" "$GLANCER" 0
  expect_status "$OUT" 1
  expect_log "$OUT" \
    "framebuffer /dev/fb0: ioctl FBIOGET_VSCREENINFO: Inappropriate ioctl for device" \
    "framebuffer /dev/fb1: mmap framebuffer: No such device" \
    "framebuffer /dev/graphics/fb0: ioctl FBIOGET_FSCREENINFO: Invalid argument" \
    "Failed to open framebuffer: no usable framebuffer or DRM device (tried /dev/fb0, /dev/fb1, /dev/graphics/fb0)"
  # A screen that fails beside one that opens is waited for, with one line saying why.
  FBEMU_PATHS=/dev/fb0:noopen,/dev/fb1 run_program "$OUT" "$GLANCER" 1 TERM
  expect_status "$OUT" 0
  expect_log "$OUT" "$(drawing_line 1920x1080x32 /dev/fb1)" \
    "Waiting for /dev/fb0: opening framebuffer /dev/fb0: Permission denied; $ADVICE" \
    "Starting glancer..." \
    "Press Ctrl+C to exit" "Received shutdown signal" "Stopping the dashboard..." \
    "glancer exited cleanly"
  ;;
device_kind)
  # A device that is no display (a FIFO, /dev/null) is refused before it is opened, with one
  # line saying what it is and what to name; /dev/fb0, which works, is not tried.
  export FBEMU_MODE=800x480x16 FBEMU_PATHS=/dev/fb0
  KIND="not a framebuffer (major 29) or DRM (major 226) device; name a /dev/fbN or /dev/dri/cardN device"
  fifo=$OUT.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  run_program "$OUT" "$GLANCER" 0 -- --device "$fifo"
  expect_status "$OUT" 1
  expect_log "$OUT" \
    "Failed to open the device named by --device: opening framebuffer $fifo: it is a FIFO, $KIND"
  [ ! -e "$OUT/screen.png" ] || fail "drew on another device"
  rm -f "$fifo"
  FRAMEBUFFER=/dev/null run_program "$OUT" "$GLANCER" 0
  expect_status "$OUT" 1
  expect_log "$OUT" "Failed to open the device named by FRAMEBUFFER: opening framebuffer /dev/null: it is the character device 1:3, $KIND"
  ;;
forged_lines)
  # A line end or an escape sequence in a value (FRAMEBUFFER, an option) stays escaped
  # inside its one line: nothing forges a second log line.
  export FBEMU_PATHS=/dev/fb0
  FRAMEBUFFER=$'/dev/fb9\n2027/01/01 00:00:00 Drawing on /dev/fb0\e[2J' run_program "$OUT" "$GLANCER" 0
  expect_status "$OUT" 1
  expect_log "$OUT" \
    'Failed to open the device named by FRAMEBUFFER: opening framebuffer /dev/fb9\n2027/01/01 00:00:00 Drawing on /dev/fb0\x1b[2J: No such file or directory'
  FBEMU_MODE=invalid run_once "$OUT" "$GLANCER" --font-size=$'9\n2027/01/01 00:00:00 forged'
  expect_status "$OUT" 2
  [ "$(head -1 "$OUT/stderr")" = \
    "glancer: invalid font size '9\\n2027/01/01 00:00:00 forged': give whole points from 4 to 200" ] ||
    fail "usage error: $(head -2 "$OUT/stderr")"
  [ "$(sed -n 2p "$OUT/stderr")" = "Usage: glancer [OPTION]..." ] || fail "usage: $(cat "$OUT/stderr")"
  ;;
font_size)
  # 12 points in place of the 24 chosen for 1920 x 1080: cells of 6 x 15, a grid of 320 x 72,
  # and the header's rule (row 2, its lower half) across all 320 cells.
  FBEMU_MODE=1920x1080x32 run_program "$OUT" "$GLANCER" 2 TERM -- --font-size 12
  expect_status "$OUT" 0
  printf '%s\n' \
    "Font metrics: advance=7:13 (rounded=6), height=12:00 (rounded=15, with +3 leading)" \
    "Font size: 12, Char dimensions: 6x15 pixels" \
    "Display: 1920x1080 pixels, Grid: 320x72 chars" | diff - "$OUT/stdout" ||
    fail "standard output differs"
  read -r x y w h <<<"$(png "$OUT/screen.png" bbox 000000 0 $((2 * 15 + 8)) 1920 6)"
  [ "$x" = 0 ] && [ "$w" = 1920 ] || fail "the rule spans x=$x w=$w, expected 0 and 1920"
  # And larger than the screen's choice on a small panel: 12 points where 8 were chosen.
  FBEMU_MODE=320x240x16 run_program "$OUT" "$GLANCER" 1 TERM -- --font-size=12
  expect_status "$OUT" 0
  grep -q -x "Display: 320x240 pixels, Grid: 53x16 chars" "$OUT/stdout" ||
    fail "grid line: $(cat "$OUT/stdout")"
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS: $CASE"
