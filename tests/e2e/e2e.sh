#!/usr/bin/env bash
# Whole-program tests of glancer and salutor on the emulated framebuffer.
# usage: e2e.sh BUILD_DIR CASE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_setup "$@"

GLANCER_STOP_LOG=("$(drawing_line 1920x1080x32)" "Starting glancer..." "Press Ctrl+C to exit"
  "Received shutdown signal" "Stopping the dashboard..." "glancer exited cleanly")
# The whole standard output: the cell and the grid, once.
GLANCER_STDOUT_1080=(
  "Font metrics: advance=14:26 (rounded=13), height=24:00 (rounded=27, with +3 leading)"
  "Font size: 24, Char dimensions: 13x27 pixels"
  "Display: 1920x1080 pixels, Grid: 147x40 chars")

# Cell (col, row) of the screen grid as a pixel rectangle, for a cell of W x H pixels.
cell() { echo "$(($1 * $3)) $(($2 * $4)) $3 $4"; }

case $CASE in
glancer_sigterm | glancer_sigint)
  sig=TERM
  [ "$CASE" = glancer_sigint ] && sig=INT
  FBEMU_MODE=1920x1080x32 run_program "$OUT" "$GLANCER" 2 "$sig"
  expect_status "$OUT" 0
  expect_log "$OUT" "${GLANCER_STOP_LOG[@]}"
  printf '%s\n' "${GLANCER_STDOUT_1080[@]}" | diff - "$OUT/stdout" || fail "standard output differs"
  ;;
glancer_second_signal)
  FBEMU_MODE=1920x1080x32 run_program "$OUT" "$GLANCER" 1 TERM INT TERM
  expect_status "$OUT" 0
  expect_log "$OUT" "${GLANCER_STOP_LOG[@]}"
  ;;
glancer_signal_at_startup)
  # The signal comes while start-up runs; its line may come before the start lines,
  # but start-up completes and the stop follows in order.
  FBEMU_MODE=1920x1080x32 run_program "$OUT" "$GLANCER" 0 TERM
  expect_status "$OUT" 0
  log_lines "$OUT"
  sed -E "s|^$STAMP ||" "$OUT/stderr.checked" >"$OUT/messages"
  grep -v -x "Received shutdown signal" "$OUT/messages" >"$OUT/others" || true
  printf '%s\n' "$(drawing_line 1920x1080x32)" "Starting glancer..." "Press Ctrl+C to exit" \
    "Stopping the dashboard..." "glancer exited cleanly" | diff - "$OUT/others" ||
    fail "unexpected log lines"
  [ "$(grep -c -x "Received shutdown signal" "$OUT/messages")" = 1 ] || fail "no signal line"
  [ "$(grep -n -x "Received shutdown signal" "$OUT/messages" | cut -d: -f1)" -lt \
    "$(grep -n -x "Stopping the dashboard..." "$OUT/messages" | cut -d: -f1)" ] ||
    fail "the signal line comes after the stop"
  ;;
glancer_picture)
  FBEMU_MODE=1920x1080x32 run_program "$OUT" "$GLANCER" 2 TERM
  expect_status "$OUT" 0
  gray30=4d4d4d
  # The rule on screen row 2 spans the grid's width, 147 cells of 13 pixels, in Gray30;
  # descenders of row 1 may reach into the top of its row, so look at its lower half.
  read -r x y w h <<<"$(png "$OUT/screen.png" bbox 000000 0 67 1920 14)"
  [ "$x" = 0 ] && [ "$w" = 1911 ] || fail "the rule spans x=$x w=$w, expected 0 and 1911"
  [ "$(png "$OUT/screen.png" colours 0 67 1911 14 | wc -l)" -le 3 ] ||
    fail "the rule is not plain: $(png "$OUT/screen.png" colours 0 67 1911 14)"
  expect_png "$OUT" "count $gray30 0 67 1911 14 >= 1911"
  # The frame's corners: columns 1 and 145, screen rows 4 and 38 (content rows 1 and 35).
  for c in "1 4" "145 4" "1 38" "145 38"; do
    expect_png "$OUT" "count $gray30 $(cell $c 13 27) >= 10"
  done
  # The three meters (content rows 7, 11, 15: screen rows 10, 14, 18; columns 40 to 89)
  # are drawn in the palette's green, yellow or red and nothing else. A machine without a
  # real filesystem has the filesystem's meter empty, in grey, with n/a.
  machine_fs_line
  for row in 10 14 18; do
    rect="520 $((row * 27)) 650 27"
    meter=$(($(png "$OUT/screen.png" count 00ff00 $rect) + $(png "$OUT/screen.png" count ffff00 $rect) + $(png "$OUT/screen.png" count ff0000 $rect)))
    if [ "$row" = 18 ] && [ -n "$MACHINE_FS_LINE" ]; then
      [ "$meter" = 0 ] || fail "the filesystem is n/a, yet its meter has $meter pixels in a meter colour"
      expect_png "$OUT" "count 808080 $rect > 1000"
      continue
    fi
    [ "$meter" -gt 1000 ] || fail "meter on row $row has $meter pixels in a meter colour"
  done
  # Nothing beyond the grid: pixel columns from 1911 are black.
  expect_png "$OUT" "count 000000 1911 0 9 1080 = 9720"
  ;;
large_filesystem)
  # The largest filesystem is a 3 TiB one in 512-byte units (tests/e2e/statvfs_fixture.cpp):
  # "66.7%", its meter and "/: 2.0 TB / 3.0 TB" (screen rows 18 and 19) as a 64-bit build
  # draws them, on every target.
  FBEMU_MODE=1920x1080x32 PRELOAD=$BIN/tests/libfbdash_statvfs_fixture.so \
    run_program "$OUT" "$GLANCER" 2 TERM
  expect_status "$OUT" 0
  expect_log "$OUT" "${GLANCER_STOP_LOG[@]}"
  got=$({ png "$OUT/screen.png" histogram 0 486 1920 54 &&
    png "$OUT/screen.png" bbox 000000 0 486 1920 54; } | md5sum | cut -c1-12)
  [ "$got" = "812f6d30ba19" ] || fail "the filesystem rows changed ($got)"
  ;;
salutor_run)
  FBEMU_MODE=1920x1080x32 run_program "$OUT" "$SALUTOR" 2 INT
  expect_status "$OUT" 0
  expect_log "$OUT" "$(drawing_line 1920x1080x32)" "Starting salutor..." "Press Ctrl+C to exit" \
    "Received shutdown signal" "Stopping the dashboard..." "salutor exited cleanly"
  expect_stdout_in_order "$OUT" \
    "Font metrics: advance=14:26 (rounded=13), height=24:00 (rounded=24)" \
    "Font size: 24, Char dimensions: 13x24 pixels" \
    "Display: 1920x1080 pixels, Grid: 147x45 chars"
  # "Hello World", cyan, centred on content row 42 / 2 - 2 = 19, screen row 22: it starts
  # in column (147 - 11) / 2 = 68 and ends in column 78.
  read -r x y w h <<<"$(png "$OUT/screen.png" bbox 000000 39 $((22 * 24)) 1820 24)"
  [ -n "${w:-}" ] || fail "no greeting on row 22"
  [ "$x" -ge $((68 * 13)) ] && [ $((x + w)) -le $((79 * 13 + 2)) ] ||
    fail "greeting spans x=$x w=$w, expected within columns 68 to 78"
  expect_png "$OUT" "count 00ffff 39 $((22 * 24)) 1820 24 > 200"
  expect_png "$OUT" "count 00ffff 0 0 1920 $((22 * 24)) = 0"
  ;;
no_framebuffer)
  FBEMU_PATHS=none run_program "$OUT" "$GLANCER" 0
  expect_status "$OUT" 1
  # The second line says what to do: wait for a display, or try the emulator.
  expect_log "$OUT" "Failed to open framebuffer: no framebuffer device found" \
    "No screen here yet: --wait waits for a display that comes later (a driver or a monitor not there at start); scripts/run-glancer.sh in the source tree runs the program on an emulated framebuffer for a trial"
  [ ! -s "$OUT/stdout" ] || fail "stdout is not empty: $(cat "$OUT/stdout")"
  ;;
small_rgb565)
  # glancer at 8 points (80 x 21 cells of 4 x 11 pixels), salutor at 17 (35 x 14 of 9 x 17).
  for entry in "$GLANCER 80 21 4 11" "$SALUTOR 35 14 9 17"; do
    read -r prog cols rows cw ch <<<"$entry"
    FBEMU_MODE=320x240x16 run_program "$OUT" "$prog" 2 TERM
    expect_status "$OUT" 0
    grep -q -x "Display: 320x240 pixels, Grid: ${cols}x${rows} chars" "$OUT/stdout" ||
      fail "grid line: $(cat "$OUT/stdout")"
    # The rule on row 2 spans the grid (its lower half, which no descender reaches).
    read -r x y w h <<<"$(png "$OUT/screen.png" bbox 000000 0 $((2 * ch + ch / 2)) 320 $((ch / 2 - 1)))"
    [ "$x" = 0 ] && [ "$w" = $((cols * cw)) ] || fail "the rule spans x=$x w=$w, expected 0 and $((cols * cw))"
  done
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS: $CASE"
