#!/usr/bin/env bash
# Whole-program tests on hostile machines: missing, noisy, broken and hanging commands, odd
# host names and distribution texts, tiny and huge displays at every depth, device memory
# shorter than the screen, and storms of signals. Each run must end with exit status 0
# after SIGTERM, leave no process of its session behind and no zombie while it runs, and
# draw the screen as far as the machine lets it.
# usage: hostile.sh BUILD_DIR CASE
set -u
BIN=$1
CASE=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
. "$here/../soak/proc.sh"
OUT=$BIN/hostile/$CASE
GLANCER=$BIN/programs/glancer
SALUTOR=$BIN/programs/salutor
SETSID=$(command -v setsid) || fail "no setsid"
# No local time on row 1: what is there comes from uptime alone.
export TZ=UTC
rm -rf "$OUT"
mkdir -p "$OUT/bin"

# hostile_run RUN SECONDS SIGNAL... -- COMMAND...: runs COMMAND (variables, then a program
# that execs the dashboard in the end) under the emulated framebuffer, lets it run SECONDS
# after its start lines, checks that no child stays a zombie, sends the signals and waits
# for the exit. A signal "storm" is 100 SIGTERMs and 100 SIGINTs in a burst. Leaves
# RUN/stdout, stderr, status, screen.png and left (processes of the session after the exit).
hostile_run() {
  local run=$1 secs=$2
  shift 2
  local signals=()
  while [ "$1" != -- ]; do
    signals+=("$1")
    shift
  done
  shift
  mkdir -p "$run"
  # The start-up line for the mode the command sets.
  local arg mode=${FBEMU_MODE:-}
  for arg in "$@"; do [[ $arg == FBEMU_MODE=* ]] && mode=${arg#FBEMU_MODE=}; done
  drawing_line "$mode" >"$run/drawing"
  env FBEMU_PNG="$run/screen.png" LD_PRELOAD="$BIN/tools/fbemu/libfbemu.so" "$@" \
    </dev/null >"$run/stdout" 2>"$run/stderr" &
  local pid=$! i s
  wait_signals_blocked "$pid" || true
  if [ "$secs" != 0 ]; then
    wait_started "$pid" "$run/stderr" "$secs"
    proc_lasting_zombies "$pid" >"$run/zombies"
  fi
  for s in "${signals[@]}"; do
    if [ "$s" = storm ]; then
      for i in $(seq 1 100); do
        kill -s TERM "$pid" 2>/dev/null
        kill -s INT "$pid" 2>/dev/null
      done
    else
      kill -s "$s" "$pid" 2>/dev/null
    fi
  done
  # A stop that hangs is a failure of its own, not a test that never ends.
  for i in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -s KILL "$pid"
    echo "still running 30 s after the signals" >"$run/hung"
  fi
  local status=0
  wait "$pid" || status=$?
  echo "$status" >"$run/status"
  # Whatever the program killed on its way out may take a moment to go.
  for i in $(seq 1 40); do
    session_members "$pid" >"$run/left"
    [ -s "$run/left" ] || break
    sleep 0.05
  done
}

# Exit 0, the orderly stop and nothing left behind.
expect_clean_stop() {
  local run=$1 name=$2
  [ ! -e "$run/hung" ] || fail "$(cat "$run/hung")"
  expect_status "$run" 0
  [ ! -s "$run/zombies" ] || fail "zombie children while running: $(cat "$run/zombies")"
  [ ! -s "$run/left" ] || fail "processes left after the exit: $(cat "$run/left")"
  expect_log "$run" "$(cat "$run/drawing")" "Starting $name..." "Press Ctrl+C to exit" \
    "Received shutdown signal" "Stopping the dashboard..." "$name exited cleanly"
}

# The stop after signals that may come while start-up runs: the signal line once, the
# other lines in order, and nothing left behind.
expect_stop_after_storm() {
  local run=$1 name=$2
  [ ! -e "$run/hung" ] || fail "$(cat "$run/hung")"
  expect_status "$run" 0
  [ ! -s "$run/left" ] || fail "processes left after the exit: $(cat "$run/left")"
  log_lines "$run"
  sed -E "s|^$STAMP ||" "$run/stderr.checked" >"$run/messages"
  grep -v -x "Received shutdown signal" "$run/messages" >"$run/others" || true
  printf '%s\n' "$(cat "$run/drawing")" "Starting $name..." "Press Ctrl+C to exit" \
    "Stopping the dashboard..." "$name exited cleanly" | diff - "$run/others" ||
    fail "unexpected log lines"
  [ "$(grep -c -x "Received shutdown signal" "$run/messages")" = 1 ] ||
    fail "the signal line is not there exactly once"
}

# Cell sizes at font size 24: 13 x 27 pixels for glancer (3 pixels of leading), 13 x 24
# for salutor.
cell_height() { if [ "$1" = "$GLANCER" ]; then echo 27; else echo 24; fi; }
name_of() { basename "$1"; }
# cell_size PROGRAM MODE: "W H" of the cell for the font size the program chooses there:
# 24 points wherever its layout fits, smaller on small displays.
cell_size() {
  case $(name_of "$1"):$2 in
  glancer:1x1* | glancer:13x27* | glancer:320x240*) echo 4 11 ;;
  salutor:1x1* | salutor:13x27*) echo 4 8 ;;
  salutor:320x240*) echo 9 17 ;;
  # Six times 1280 x 720: up to six times 24 points, as far as the layout fits.
  glancer:7680x4320*) echo 83 143 ;;
  salutor:7680x4320*) echo 85 144 ;;
  *) echo 13 "$(cell_height "$1")" ;;
  esac
}
# The cell width the checks below measure in; 13 unless a case sets it.
CW=13

# expect_grey_ink RUN X Y W H: the most frequent colour other than black in the rectangle
# is a grey. At small sizes few pixels of a glyph are fully covered, so the exact colour
# of the text may not be there at all.
expect_grey_ink() {
  local top r g b
  top=$(png "$1/screen.png" histogram "${@:2}" | grep -v '^000000 ' | head -1 | cut -c1-6)
  [ -n "$top" ] || fail "no ink in ${*:2}"
  r=$((16#${top:0:2})) g=$((16#${top:2:2})) b=$((16#${top:4:2}))
  ((r - g <= 8 && g - r <= 8 && g - b <= 8 && b - g <= 8)) || fail "ink $top in ${*:2} is not grey"
}

# expect_rule RUN COLS CH [COLOUR]: row 2 holds the rule across the grid's COLS cells (its
# lower half, which no descender of row 1 reaches), and nothing lies right of the grid.
expect_rule() {
  local run=$1 cols=$2 ch=$3 colour=${4:-4d4d4d} x y w h
  local top=$((2 * ch + ch / 2)) width=$((cols * CW))
  read -r x y w h <<<"$(png "$run/screen.png" bbox 000000 0 "$top" 100000 $((ch / 2 - 1)))"
  [ "$x" = 0 ] && [ "$w" = "$width" ] || fail "the rule spans x=$x w=$w, expected 0 and $width"
  if [ "$CW" = 13 ]; then
    expect_png "$run" "count $colour 0 $top $width $((ch / 2 - 1)) >= $width"
  else
    expect_grey_ink "$run" 0 "$top" "$width" $((ch / 2 - 1))
  fi
  read -r x y w h <<<"$(png "$run/screen.png" size)"
  [ "$x" -le "$width" ] ||
    expect_png "$run" "count 000000 $width 0 $((x - width)) $y = $(((x - width) * y))"
}

# expect_utc RUN COLS CH [COLOUR]: the UTC time ("Www YYYY-MM-DD hh:mm:ss UTC", 27 cells)
# ends row 0, in Gray60.
expect_utc() {
  local run=$1 cols=$2 ch=$3 colour=${4:-999999}
  if [ "$CW" = 13 ]; then
    expect_png "$run" "count $colour $(((cols - 27) * CW)) 0 $((27 * CW)) $ch > 100"
  else
    expect_grey_ink "$run" $(((cols - 27) * CW)) 0 $((27 * CW)) "$ch"
  fi
}

# row_ink RUN ROW CH [FIRST_COL [COLS]]: "X Y W H" of what is drawn on a screen row, or none;
# below row 0 the top few pixels, which descenders of the row above reach, are left out.
row_ink() {
  local run=$1 row=$2 ch=$3 from=${4:-0} cols=${5:-1000} skip=6
  [ "$row" = 0 ] && skip=0
  png "$run/screen.png" bbox 000000 $((from * CW)) $((row * ch + skip)) $((cols * CW)) $((ch - skip))
}

# expect_blank_row RUN ROW CH: nothing on the row below the top few pixels, which the
# descenders of the row above may reach.
expect_blank_row() {
  local run=$1 row=$2 ch=$3 ink
  ink=$(png "$run/screen.png" bbox 000000 0 $((row * ch + 6)) 100000 $((ch - 6)))
  [ "$ink" = none ] || fail "row $row is not blank: ink at $ink"
}

fake() {
  printf '#!/bin/sh\n%s\n' "$2" >"$OUT/bin/$1"
  chmod +x "$OUT/bin/$1"
}

case $CASE in
no_commands)
  # A search path with nothing on it: lsb_release and uptime cannot be started.
  ident="$(uname -s) $(uname -n) $(uname -r) $(uname -m)"
  cells=${#ident}
  for prog in "$GLANCER" "$SALUTOR"; do
    run=$OUT/$(name_of "$prog")
    ch=$(cell_height "$prog")
    hostile_run "$run" 2 TERM -- PATH="$OUT/bin" "$SETSID" "$prog"
    expect_clean_stop "$run" "$(name_of "$prog")"
    # Row 0: the kernel's identification (from the system call) on the left, the UTC time
    # on the right.
    read -r x y w h <<<"$(row_ink "$run" 0 "$ch" 0 119)"
    [ "$x" -le 3 ] && [ $((x + w)) -le $((cells * 13 + 3)) ] && [ $((x + w)) -ge $(((cells - 1) * 13)) ] ||
      fail "row 0 left text spans x=$x w=$w, expected '$ident'"
    expect_utc "$run" 147 "$ch"
    expect_blank_row "$run" 1 "$ch"
    expect_rule "$run" 147 "$ch"
  done
  ;;
commands_missing)
  # A search path holding only stand-ins for uname, lsb_release and uptime with known
  # texts, each left out in turn. The identification comes from the system call, so a
  # stand-in uname is never run and none missing changes nothing.
  all=$OUT/all
  mkdir -p "$all"
  printf '#!/bin/sh\necho Stand-in\n' >"$all/uname"
  printf '#!/bin/sh\necho "Debian 12"\n' >"$all/lsb_release"
  printf '#!/bin/sh\necho " 10:00:00 up 1 day"\n' >"$all/uptime"
  chmod +x "$all"/*
  ident="$(uname -s) $(uname -n) $(uname -r) $(uname -m)"
  id=${#ident}
  # Left out, then the cells of row 0 (the identification and " Debian 12" less what is
  # missing) and of row 1 (" 10:00:00 up 1 day", trimmed).
  for missing in "uname $((id + 10)) 17" "lsb_release $id 17" "uptime $((id + 10)) 0"; do
    read -r cmd top second <<<"$missing"
    dir=$OUT/without_$cmd
    mkdir -p "$dir/bin"
    for c in uname lsb_release uptime; do [ "$c" = "$cmd" ] || cp "$all/$c" "$dir/bin/"; done
    hostile_run "$dir" 2 TERM -- PATH="$dir/bin" "$SETSID" "$GLANCER"
    expect_clean_stop "$dir" glancer
    read -r x y w h <<<"$(row_ink "$dir" 0 27 0 119)"
    [ "$x" -le 3 ] && [ $((x + w)) -ge $(((top - 1) * 13)) ] && [ $((x + w)) -le $((top * 13 + 3)) ] ||
      fail "without $cmd: row 0 spans x=$x w=$w, expected $top cells"
    if [ "$second" = 0 ]; then
      expect_blank_row "$dir" 1 27
    else
      read -r x y w h <<<"$(row_ink "$dir" 1 27)"
      [ "$x" -le 3 ] && [ $((x + w)) -ge $(((second - 1) * 13)) ] &&
        [ $((x + w)) -le $((second * 13 + 3)) ] ||
        fail "without $cmd: row 1 spans x=$x w=$w, expected $second cells"
    fi
    expect_utc "$dir" 147 27
  done
  ;;
uptime_10000_bytes)
  fake uptime 'i=0; while [ $i -lt 100 ]; do printf "%0100d" 0; i=$((i + 1)); done'
  run=$OUT/glancer
  hostile_run "$run" 2 TERM -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_clean_stop "$run" glancer
  # Cut to 143 cells and "...", leaving the last column (146) free.
  read -r x y w h <<<"$(row_ink "$run" 1 27)"
  [ "$x" -le 3 ] && [ $((x + w)) -ge $((145 * 13)) ] && [ $((x + w)) -le $((146 * 13 + 2)) ] ||
    fail "row 1 spans x=$x w=$w, expected columns 0 to 145"
  expect_utc "$run" 147 27
  expect_rule "$run" 147 27
  ;;
uptime_invalid_utf8)
  fake uptime "printf ' \\377\\376 up \\303( \\355\\240\\200 days, \\300\\257 users, load \\360\\237\\230\\n'"
  run=$OUT/glancer
  hostile_run "$run" 2 TERM -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_clean_stop "$run" glancer
  # 37 cells once trimmed: each byte of a broken sequence is one replacement character.
  read -r x y w h <<<"$(row_ink "$run" 1 27)"
  [ "$x" -le 3 ] && [ $((x + w)) -ge $((36 * 13)) ] && [ $((x + w)) -le $((37 * 13 + 3)) ] ||
    fail "row 1 spans x=$x w=$w, expected columns 0 to 36"
  expect_rule "$run" 147 27
  ;;
uptime_fails_silently | uptime_fails_loudly)
  if [ "$CASE" = uptime_fails_silently ]; then
    fake uptime 'exit 1'
  else
    fake uptime 'i=0; while [ $i -lt 100 ]; do printf "%0100d" 0; printf "%0100d" 0 >&2; i=$((i + 1)); done; exit 3'
  fi
  for prog in "$GLANCER" "$SALUTOR"; do
    run=$OUT/$(name_of "$prog")
    ch=$(cell_height "$prog")
    hostile_run "$run" 2 TERM -- PATH="$OUT/bin:$PATH" "$SETSID" "$prog"
    expect_clean_stop "$run" "$(name_of "$prog")"
    expect_blank_row "$run" 1 "$ch"
    expect_utc "$run" 147 "$ch"
    expect_rule "$run" 147 "$ch"
  done
  ;;
uptime_hangs)
  # Never ends, nor lets go of its output: every frame waits for the command's time limit
  # (5 s), then draws without it; the stop kills the run in progress at once.
  fake uptime 'sleep 1000 & exec sleep 1000'
  run=$OUT/glancer
  start=$(date +%s)
  hostile_run "$run" 6 TERM -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_clean_stop "$run" glancer
  [ $(($(date +%s) - start)) -le 20 ] || fail "the run took $(($(date +%s) - start)) s"
  expect_blank_row "$run" 1 27
  expect_utc "$run" 147 27
  expect_rule "$run" 147 27
  ;;
hostname_64)
  [ "$(id -u)" = 0 ] && unshare --uts true 2>/dev/null || {
    echo "SKIP: no permission for a UTS namespace"
    exit 77
  }
  host=h$(printf '%063d' 0 | tr 0 x)
  host=${host:0:60}abcd
  [ ${#host} = 64 ] || fail "host name of ${#host} characters"
  for mode in 1920x1080 320x240; do
    run=$OUT/$mode
    FBEMU_MODE=${mode}x32 hostile_run "$run" 2 TERM -- unshare --uts \
      sh -c 'hostname "$0" && exec "$@"' "$host" "$SETSID" "$GLANCER"
    expect_clean_stop "$run" glancer
  done
  # "<host>: info" (70 cells) in cyan, centred on content row 3 (screen row 6) of 147
  # columns: columns 38 to 107. Columns 3 to 143 keep the frame out of the box.
  read -r x y w h <<<"$(row_ink "$OUT/1920x1080" 6 27 3 140)"
  [ "$x" -ge $((38 * 13 - 1)) ] && [ "$x" -le $((38 * 13 + 3)) ] &&
    [ $((x + w)) -ge $((107 * 13)) ] && [ $((x + w)) -le $((108 * 13 + 3)) ] ||
    fail "host line spans x=$x w=$w, expected columns 38 to 107"
  expect_png "$OUT/1920x1080" "count 00ffff $((38 * 13)) $((6 * 27)) $((70 * 13)) 27 > 500"
  # The system text names the host: "<sysname> <host> ..." reaches past column 70.
  read -r x y w h <<<"$(row_ink "$OUT/1920x1080" 0 27 0 119)"
  [ $((x + w)) -gt $((70 * 13)) ] || fail "system text ends at $((x + w)), before the host name's end"
  # At 8 points 320 pixels hold 80 columns of 4 pixels: the host line fits inside the frame,
  # centred in columns 5 to 74 of content row 3 (screen row 6, 11 pixels high).
  read -r x y w h <<<"$(png "$OUT/320x240/screen.png" bbox 000000 8 66 304 11)"
  [ "$x" -ge 19 ] && [ "$x" -le 23 ] && [ $((x + w)) -ge 296 ] && [ $((x + w)) -le 301 ] ||
    fail "host line at 320x240 spans x=$x w=$w, expected columns 5 to 74"
  top=$(png "$OUT/320x240/screen.png" histogram 8 66 304 11 | grep -v '^000000 ' | head -1)
  [ "${top:0:2}" = 00 ] && [ "${top:2:2}" = "${top:4:2}" ] || fail "host line ink $top is not cyan"
  ;;
lsb_description)
  # Each run is recorded, so that a missing description tells whether the program ran it.
  fake lsb_release "echo run >>'$OUT/lsb.runs'; printf '\"Debian \\\\\"GNU\\\\\"\\tLinux 12 \\342\\200\\224 \\303\\274n\\303\\257c\\303\\266d\\303\\251 \\342\\234\\223 \\344\\270\\255\\346\\226\\207\"\\n'"
  "$OUT/bin/lsb_release" >"$OUT/lsb.txt"
  grep -q 'Debian \\"GNU\\"' "$OUT/lsb.txt" || fail "fake lsb_release prints $(cat "$OUT/lsb.txt")"
  rm -f "$OUT/lsb.runs"
  run=$OUT/glancer
  hostile_run "$run" 2 TERM -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_clean_stop "$run" glancer
  # The uname text, a space and the description (38 cells without its outer quotes), cut
  # to end before the blank column 119 when that is too long.
  uname_cells=$(printf '%s' "$(uname -s) $(uname -n) $(uname -r) $(uname -m)" | wc -m)
  want=$((uname_cells + 1 + 38))
  [ "$want" -gt 119 ] && want=119
  read -r x y w h <<<"$(row_ink "$run" 0 27 0 119)"
  [ $((x + w)) -ge $(((want - 2) * 13)) ] && [ $((x + w)) -le $((want * 13 + 3)) ] ||
    fail "system text ends at $((x + w)), expected about $((want * 13)); lsb_release ran" \
      "$(grep -c . "$OUT/lsb.runs" 2>/dev/null || echo 0) times; the program printed:" \
      "$(cat "$run/stderr")"
  expect_png "$run" "count 000000 $((119 * 13)) 0 13 27 = $((13 * 27))"
  expect_utc "$run" 147 27
  expect_rule "$run" 147 27
  ;;
display_1x1 | display_one_cell | display_320x240 | display_8k | display_16bpp | display_24bpp)
  case $CASE in
  display_1x1) mode=1x1x32 ;;
  display_one_cell) mode=13x27x32 ;;
  display_320x240) mode=320x240x32 ;;
  display_8k) mode=7680x4320x32 ;;
  display_16bpp) mode=1280x720x16 ;;
  display_24bpp) mode=1920x1080x24 ;;
  esac
  IFS=x read -r pw ph depth <<<"$mode"
  for prog in "$GLANCER" "$SALUTOR"; do
    run=$OUT/$(name_of "$prog")
    read -r CW ch <<<"$(cell_size "$prog" "$mode")"
    cols=$((pw / CW)) rows=$((ph / ch))
    FBEMU_MODE=$mode hostile_run "$run" 2 TERM -- "$SETSID" "$prog"
    expect_clean_stop "$run" "$(name_of "$prog")"
    grep -q -x "Display: ${pw}x${ph} pixels, Grid: ${cols}x${rows} chars" "$run/stdout" ||
      fail "no grid line for ${cols}x${rows}: $(cat "$run/stdout")"
    expect_png "$run" "size = $pw $ph"
    if [ "$cols" = 0 ] || [ "$rows" = 0 ]; then
      expect_png "$run" "colours = 1"
      continue
    fi
    # Gray60 and Gray30 as 5-6-5 gives them back.
    text=999999 rule=4d4d4d
    [ "$depth" = 16 ] && text=9c9a9c rule=4a4d4a
    # Something of the UTC time is on row 0 whatever the width.
    if [ "$CW" = 13 ]; then
      expect_png "$run" "count $text 0 0 $((cols * CW)) $ch > 0"
    else
      expect_grey_ink "$run" 0 0 $((cols * CW)) "$ch"
    fi
    [ "$rows" -ge 3 ] || continue
    expect_rule "$run" "$cols" "$ch" "$rule"
    [ "$cols" -ge 27 ] && expect_utc "$run" "$cols" "$ch" "$text"
  done
  ;;
short_memory)
  # The device's memory ends inside the visible screen: what fits is drawn, the rest of the
  # screen stays black, nothing is written beyond the memory.
  line=$((1920 * 4))
  for smem in $((line * 100)) $((line * 60 + 3)) 1; do
    run=$OUT/$smem
    FBEMU_MODE=1920x1080x32 FBEMU_SMEM_LEN=$smem hostile_run "$run" 2 TERM -- "$SETSID" "$GLANCER"
    expect_clean_stop "$run" glancer
    lines=$((smem / line))
    expect_png "$run" "count 000000 0 $lines 1920 $((1080 - lines)) >= $((1920 * (1080 - lines - 1)))"
  done
  # The font size is chosen for the rows the memory holds: too few for the standard
  # layout's readings, so the compact one without the header, at 24 points for 100 rows
  # (4 rows of 13 x 24 cells) and 15 for 60: the uptime in grey at the first row's right
  # end, a meter in the rows below.
  for entry in "100 24 13 147x4" "60 15 8 240x4"; do
    read -r lines size CW grid <<<"$entry"
    run=$OUT/$((line * lines + (lines == 60 ? 3 : 0)))
    grep -q -x "Font size: $size, Char dimensions: ${CW}x$size pixels" "$run/stdout" &&
      grep -q -x "Display: 1920x$lines pixels, Grid: $grid chars" "$run/stdout" ||
      fail "$lines rows: $(cat "$run/stdout")"
    cols=${grid%x*}
    expect_grey_ink "$run" $(((cols - 12) * CW)) 0 $((12 * CW)) "$size"
    for row in 1 2 3; do
      [ -n "$(row_ink "$run" $row "$size" 9)" ] || fail "$lines rows: no meter in row $row"
    done
  done
  ;;
signal_storm_startup)
  for prog in "$GLANCER" "$SALUTOR"; do
    run=$OUT/$(name_of "$prog")
    hostile_run "$run" 0 storm -- "$SETSID" "$prog"
    expect_stop_after_storm "$run" "$(name_of "$prog")"
  done
  ;;
signal_storm_stop)
  for prog in "$GLANCER" "$SALUTOR"; do
    run=$OUT/$(name_of "$prog")
    hostile_run "$run" 2 TERM storm -- "$SETSID" "$prog"
    expect_clean_stop "$run" "$(name_of "$prog")"
    expect_rule "$run" 147 "$(cell_height "$prog")"
  done
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS: $CASE"
