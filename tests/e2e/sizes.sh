#!/usr/bin/env bash
# Whole-program tests of the font size each program chooses for the display, on the
# emulated framebuffer: small panels at a size where the layout fits inside the frame, and
# large screens at the full layout's 24-point size.
# usage: sizes.sh BUILD_DIR CASE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_setup "$@"

# start NAME MODE PROGRAM [ARG...]: starts PROGRAM with the arguments on an emulated MODE
# display in the background, its output in OUT/NAME/; the process id goes to OUT/NAME/pid.
start() {
  local dir=$OUT/$1
  mkdir -p "$dir"
  emulated_prefix
  FBEMU_MODE=$2 FBEMU_PNG=$dir/screen.png "${EMULATED[@]}" "${@:3}" </dev/null \
    >"$dir/stdout" 2>"$dir/stderr" &
  echo $! >"$dir/pid"
}

# stop NAME...: once every program has logged its start lines and drawn a whole frame,
# stops them together with SIGTERM, so that their last frames show the same moment, and
# checks that each stopped cleanly.
stop() {
  local name pid
  for name in "$@"; do
    pid=$(cat "$OUT/$name/pid")
    wait_signals_blocked "$pid" || true
    wait_started "$pid" "$OUT/$name/stderr" 0
    wait_drawn "$pid" "$OUT/$name/screen.png" || fail "$name: no whole frame within a minute"
  done
  for name in "$@"; do kill -s TERM "$(cat "$OUT/$name/pid")" 2>/dev/null || true; done
  for name in "$@"; do
    local status=0
    wait "$(cat "$OUT/$name/pid")" || status=$?
    [ "$status" = 0 ] || fail "$name: exit status $status: $(cat "$OUT/$name/stderr")"
  done
}

# expect_stdout NAME METRICS FONT DISPLAY: the program's standard output is exactly its
# start lines, once: the cell's metrics, the font size line and the display line.
expect_stdout() {
  local name=$1 m=$2 f=$3 d=$4
  printf '%s\n' "$m" "$f" "$d" | diff - "$OUT/$name/stdout" >&2 ||
    fail "$name: standard output differs"
}

# fingerprint IMAGE X Y W H: the colours and the extent of the ink in a rectangle, hashed:
# the same pixels give the same text.
fingerprint() {
  { png "$1" histogram "${@:2}" && png "$1" bbox 000000 "${@:2}"; } | md5sum | cut -c1-12
}

# count_all IMAGE COLOUR CW CH ROW FROM TO: the pixels of COLOUR in each cell of screen
# row ROW from column FROM to column TO, one number a line.
count_all() {
  local img=$1 colour=$2 cw=$3 ch=$4 row=$5 from=$6 to=$7 args=() x
  for ((x = from; x <= to; x++)); do args+=(-e "count $colour $((x * cw)) $((row * ch)) $cw $ch >= 0"); done
  png "$img" "${args[@]}" | sed -E 's/.* is ([0-9]+)$/\1/'
}

# meter IMAGE CW CH COLS ROW: checks the meter that starts in column 40 of screen row ROW
# on a grid COLS wide: it is drawn in one meter colour in every cell up to the frame's
# right edge (column COLS - 2) and no further, at most 50 cells; the filled cells come
# first. Prints "cells filled".
meter() {
  local img=$1 cw=$2 ch=$3 cols=$4 row=$5
  local frame=$((cols - 2)) area=$(($2 * $3)) colour best=-1 c n
  for c in 00ff00 ffff00 ff0000; do
    n=$(png "$img" count $c $((40 * cw)) $((row * ch)) $(((frame - 40) * cw)) "$ch")
    [ "$n" -gt "$best" ] && best=$n colour=$c
  done
  local black coloured
  mapfile -t black < <(count_all "$img" 000000 "$cw" "$ch" "$row" 40 $((frame - 1)))
  if [ "$best" -gt 0 ]; then
    mapfile -t coloured < <(count_all "$img" "$colour" "$cw" "$ch" "$row" 40 $((frame - 1)))
  else
    # No filled cell (a value under one cell's share, such as an idle CPU): the empty
    # cells' shade has no pixel of the exact colour at small sizes. The cell count below
    # still finds the meter, or fails.
    colour=
    mapfile -t coloured < <(for ((c = 40; c < frame; c++)); do echo 0; done)
  fi
  local i cells=0 filled=0 gap=0
  for i in "${!black[@]}"; do
    if [ $((area - black[i])) -ge $((area / 4)) ]; then
      [ "$gap" = 0 ] || fail "$img: row $row: meter cell $((40 + i)) after a blank one"
      cells=$((cells + 1))
    else
      gap=1
    fi
    if [ $((coloured[i] * 2)) -gt "$area" ]; then
      [ "$filled" = "$i" ] || fail "$img: row $row: filled cell $((40 + i)) after an empty one"
      filled=$((filled + 1))
    fi
  done
  local want=$((frame - 40))
  [ "$want" -gt 50 ] && want=50
  [ "$cells" = "$want" ] || fail "$img: row $row: meter of $cells cells, expected $want"
  # The frame's edge and everything right of it hold nothing of the meter's colour.
  [ -z "$colour" ] ||
    [ "$(png "$img" count "$colour" $((frame * cw)) $((row * ch)) 100000 "$ch")" = 0 ] ||
    fail "$img: row $row: the meter's colour at or beyond the frame's edge"
  echo "$cells $filled"
}

case $CASE in
sizes_small)
  # Each small display at the same moment as a 1920 x 1080 one; salutor on the smallest.
  # mode, font size, cell, grid, screen rows of the three meters.
  table=(
    "320x240x16 8 4x11 80x21 9,12,15"
    "480x320x16 10 5x13 96x24 10,14,18"
    "800x480x32 15 8x18 100x26 10,14,18"
    "1024x600x32 20 11x23 93x26 10,14,18"
    "1024x768x32 20 11x23 93x33 10,14,18"
  )
  start full 1920x1080x32 "$GLANCER"
  names=(full)
  for entry in "${table[@]}"; do
    read -r mode _ <<<"$entry"
    start "$mode" "$mode" "$GLANCER"
    names+=("$mode")
  done
  start salutor 320x240x16 "$SALUTOR"
  stop "${names[@]}" salutor

  read -r _ full_mem_filled < <(meter "$OUT/full/screen.png" 13 27 147 14)
  read -r _ full_fs_filled < <(meter "$OUT/full/screen.png" 13 27 147 18)
  for entry in "${table[@]}"; do
    read -r mode size cell grid rows <<<"$entry"
    IFS=x read -r pw ph _ <<<"$mode"
    IFS=x read -r cw ch <<<"$cell"
    IFS=x read -r cols _ <<<"$grid"
    img=$OUT/$mode/screen.png
    metrics=$(sed -n 1p "$OUT/$mode/stdout")
    expect_stdout "$mode" "$metrics" "Font size: $size, Char dimensions: $cell pixels" \
      "Display: ${pw}x${ph} pixels, Grid: $grid chars"
    IFS=, read -r cpu mem fs <<<"$rows"
    meter "$img" "$cw" "$ch" "$cols" "$cpu" >/dev/null
    read -r mem_cells mem_filled < <(meter "$img" "$cw" "$ch" "$cols" "$mem")
    read -r fs_cells fs_filled < <(meter "$img" "$cw" "$ch" "$cols" "$fs")
    # The same share as the 1920 x 1080 meters: filled / cells and full / 50 each lie
    # within one of their cells below the value, so they differ by less than the larger
    # cell; memory and the filesystem (builds and tests write to it meanwhile) may move by
    # another cell between the two readings.
    for m in "fs $fs_cells $fs_filled $full_fs_filled 1" "mem $mem_cells $mem_filled $full_mem_filled 1"; do
      read -r what cells filled full slack <<<"$m"
      diff=$((filled * 50 - full * cells))
      diff=${diff#-}
      bound=$((cells > 50 ? cells : 50))
      bound=$((bound + slack * cells))
      [ "$diff" -lt "$bound" ] ||
        fail "$mode: $what meter $filled of $cells filled, at 1920x1080 $full of 50"
    done
  done
  # salutor at 17 points: its date line (content row 11 / 2 = 5, screen row 8) lies
  # inside the frame, whose inner columns are 2 to 32 of 35.
  expect_stdout salutor "Font metrics: advance=10:13 (rounded=9), height=17:00 (rounded=17)" \
    "Font size: 17, Char dimensions: 9x17 pixels" "Display: 320x240 pixels, Grid: 35x14 chars"
  read -r x _ w _ <<<"$(png "$OUT/salutor/screen.png" bbox 000000 $((2 * 9)) $((8 * 17)) $((31 * 9)) 17)"
  [ "$w" -ge $((25 * 9)) ] || fail "salutor: the date line is $w pixels wide"
  [ "$(png "$OUT/salutor/screen.png" count ffffff 0 $((8 * 17)) $((2 * 9)) 17)" = 0 ] &&
    [ "$(png "$OUT/salutor/screen.png" count ffffff $((33 * 9)) $((8 * 17)) 100 17)" = 0 ] ||
    fail "salutor: the date line reaches the frame (x=$x w=$w)"
  ;;
sizes_unchanged)
  # Where 24 points fit, the programs draw at 24 points: these lines, and the pixels of the
  # fingerprints below wherever the screen shows no live value (the labels, the frame's top
  # edge, the header's rule, salutor's greeting).
  for mode in 1920x1080x32 1280x720x32; do
    start "glancer-$mode" "$mode" "$GLANCER"
    start "salutor-$mode" "$mode" "$SALUTOR"
  done
  stop glancer-1920x1080x32 salutor-1920x1080x32 glancer-1280x720x32 salutor-1280x720x32
  g="Font metrics: advance=14:26 (rounded=13), height=24:00 (rounded=27, with +3 leading)"
  s="Font metrics: advance=14:26 (rounded=13), height=24:00 (rounded=24)"
  expect_stdout glancer-1920x1080x32 "$g" "Font size: 24, Char dimensions: 13x27 pixels" \
    "Display: 1920x1080 pixels, Grid: 147x40 chars"
  expect_stdout glancer-1280x720x32 "$g" "Font size: 24, Char dimensions: 13x27 pixels" \
    "Display: 1280x720 pixels, Grid: 98x26 chars"
  expect_stdout salutor-1920x1080x32 "$s" "Font size: 24, Char dimensions: 13x24 pixels" \
    "Display: 1920x1080 pixels, Grid: 147x45 chars"
  expect_stdout salutor-1280x720x32 "$s" "Font size: 24, Char dimensions: 13x24 pixels" \
    "Display: 1280x720 pixels, Grid: 98x30 chars"
  # name, rectangle, fingerprint of the pixels at 24 points.
  checks=(
    "glancer-1920x1080x32|130 270 169 27|15fd0963d636" # "CPU Usage:"
    "glancer-1920x1080x32|130 378 169 27|5a6f366cae8a" # "Memory:"
    "glancer-1920x1080x32|130 486 169 27|333a92846f7d" # "Filesystem:"
    "glancer-1920x1080x32|0 108 1920 27|78a724048171"  # the frame's top edge
    "glancer-1920x1080x32|0 67 1920 14|efee9732f76a"   # the rule below the header
    "glancer-1280x720x32|130 270 169 27|15fd0963d636"
    "glancer-1280x720x32|130 378 169 27|5a6f366cae8a"
    "glancer-1280x720x32|130 486 169 27|333a92846f7d"
    "glancer-1280x720x32|0 108 1280 27|5807637482dd"
    "glancer-1280x720x32|0 67 1280 14|0f8364fce726"
    "salutor-1920x1080x32|0 528 1920 24|59ad0292f3e5" # "Hello World"
    "salutor-1920x1080x32|0 96 1920 24|340d5640736e"
    "salutor-1280x720x32|0 336 1280 24|85bb34eea66a"
    "salutor-1280x720x32|0 96 1280 24|4b650dd48801"
  )
  for c in "${checks[@]}"; do
    IFS='|' read -r name rect want <<<"$c"
    # shellcheck disable=SC2086
    got=$(fingerprint "$OUT/$name/screen.png" $rect)
    [ "$got" = "$want" ] || fail "$name: the pixels of $rect changed ($got, expected $want)"
  done
  ;;
sizes_large_tiny_turned)
  # A 3840 x 2160 screen filled at three times the size; the tiniest panels, where each
  # reading shows its label, value and meter together; a portrait panel turned by 90
  # degrees, which draws the landscape layout turned.
  start large 3840x2160x32 "$GLANCER"
  start large-salutor 3840x2160x32 "$SALUTOR"
  start tall 128x160x16 "$GLANCER"
  start wide 160x128x16 "$GLANCER"
  start turned 480x800x32 "$GLANCER" --rotate 90
  start upright 800x480x32 "$GLANCER"
  stop large large-salutor tall wide turned upright

  expect_stdout large "$(sed -n 1p "$OUT/large/stdout")" \
    "Font size: 70, Char dimensions: 41x73 pixels" "Display: 3840x2160 pixels, Grid: 93x29 chars"
  expect_stdout large-salutor "$(sed -n 1p "$OUT/large-salutor/stdout")" \
    "Font size: 72, Char dimensions: 42x72 pixels" "Display: 3840x2160 pixels, Grid: 91x30 chars"
  # The frame runs from column 1 to column 91 of 93, its lines in the middle of the cells.
  read -r x _ w _ <<<"$(png "$OUT/large/screen.png" bbox 000000 0 $((4 * 73)) 3840 $((20 * 73)))"
  [ "$x" -lt $((2 * 41)) ] && [ "$w" -ge $((89 * 41)) ] || fail "large: the frame spans $x +$w pixels"
  # The three meters, 50 cells from column 40.
  for row in 10 14 18; do
    read -r x _ w _ <<<"$(png "$OUT/large/screen.png" bbox 000000 $((40 * 41)) $((row * 73)) 3840 73)"
    [ "$w" -ge $((49 * 41)) ] || fail "large: the meter in row $row is $w pixels wide"
  done

  # name, font size, cell, grid, screen rows of the readings, and the columns of their
  # label, value and meter, each of which has ink. The portrait panel keeps the standard
  # layout at 8 points with the readings in compact columns (label in column 3, value in 14,
  # meter from 22 to the frame); the landscape one, too short for its readings below the
  # header there, takes the compact layout at 15 points (label 0, value 4, meter 9 to 19).
  for entry in "tall 128x160 8 4x11 32x14 7,9,11 3:10,14:7,22:4" \
    "wide 160x128 15 8x15 20x8 2,4,6 0:3,4:4,9:11"; do
    read -r name size font cell grid rows parts <<<"$entry"
    IFS=x read -r cw ch <<<"$cell"
    expect_stdout "$name" "$(sed -n 1p "$OUT/$name/stdout")" \
      "Font size: $font, Char dimensions: $cell pixels" "Display: ${size} pixels, Grid: $grid chars"
    IFS=, read -r -a reading <<<"$rows"
    IFS=, read -r -a columns <<<"$parts"
    for row in "${reading[@]}"; do
      for part in "${columns[@]}"; do
        IFS=: read -r x w <<<"$part"
        [ "$(png "$OUT/$name/screen.png" bbox 000000 $((x * cw)) $((row * ch)) $((w * cw)) "$ch")" != "" ] ||
          fail "$name: nothing at column $x in screen row $row"
      done
    done
  done

  # Turned: the layout of 800 x 480. The labels' pixels (columns 10 to 20 of screen rows
  # 10, 14 and 18, cells of 8 x 18) have the same colours as upright, at the turned place:
  # upright (x, y, w, h) lies at (480 - y - h, x, h, w).
  expect_stdout turned "$(sed -n 1p "$OUT/turned/stdout")" \
    "Font size: 15, Char dimensions: 8x18 pixels" "Display: 800x480 pixels, Grid: 100x26 chars"
  grep -q "Turning the picture by 90 degrees (--rotate)" "$OUT/turned/stderr" ||
    fail "turned: no line about the rotation"
  for y in 180 252 324; do
    up=$(png "$OUT/upright/screen.png" histogram 80 $y 88 18)
    turned=$(png "$OUT/turned/screen.png" histogram $((480 - y - 18)) 80 18 88)
    [ "$up" = "$turned" ] || fail "turned: the label at y $y differs: $turned, upright $up"
  done
  [ "$(png "$OUT/turned/screen.png" bbox 000000 0 0 138 800)" != "" ] ||
    fail "turned: nothing drawn on the left, where the upright screen's bottom goes"
  ;;
sizes_compact)
  # The small panels where the standard layout cannot show every reading: the compact
  # layout, without the header and the frame, at the font size chosen for it; 240 x 135 and
  # its turned 135 x 240 keep the standard layout at 8 points. A turned run (--rotate 90 on
  # the landscape panel) draws the layout of the upright portrait panel, turned.
  # name, mode, --rotate, font size, cell, grid.
  table=(
    "g128x32 128x32x32 0 8 4x8 32x4"
    "g128x64 128x64x32 0 12 6x12 21x5"
    "g160x80 160x80x32 0 15 8x15 20x5"
    "g80x160 80x160x32 0 8 4x8 20x20"
    "g160x80r 160x80x32 90 8 4x8 20x20"
    "g240x135 240x135x32 0 8 4x11 60x12"
    "g135x240 135x240x32 0 8 4x11 33x21"
    "g240x135r 240x135x32 90 8 4x11 33x21"
    "s128x32 128x32x32 0 10 5x10 25x3"
    "s128x64 128x64x32 0 15 8x15 16x4"
    "s160x80 160x80x32 0 19 10x19 16x4"
    "s80x160 80x160x32 0 10 5x10 16x16"
    "s160x80r 160x80x32 90 10 5x10 16x16"
    "s240x135 240x135x32 0 11 6x11 40x12"
  )
  # Checks, each "NAME COLOUR COL ROW COLS [@TEXT]" on the layout's grid: the cells of row
  # ROW from column COL hold ink of COLOUR ("meter": of a meter colour), and with a text the
  # pixels of that fixed text (labels, the greeting; its hash below); live values are
  # checked by their colour where each is drawn. The layouts' positions tell that the
  # compact ones have no header above them.
  checks=(
    # 32 x 4: host and uptime share the first row, then CPU, memory, filesystem.
    "g128x32 00ffff 0 0 6" "g128x32 999999 26 0 6"
    "g128x32 ffffff 0 1 3 @cpu8" "g128x32 ffffff 0 2 3 @mem8" "g128x32 ffffff 0 3 3 @fs8"
    "g128x32 ffffff 4 1 4" "g128x32 ffffff 4 2 4" "g128x32 ffffff 4 3 4"
    "g128x32 meter 9 1 23" "g128x32 meter 9 2 23" "g128x32 meter 9 3 23"
    # 21 x 5 and 20 x 5: host, uptime, then the readings.
    "g128x64 00ffff 0 0 21" "g128x64 999999 0 1 21"
    "g128x64 ffffff 0 2 3 @cpu12" "g128x64 ffffff 0 3 3 @mem12" "g128x64 ffffff 0 4 3 @fs12"
    "g128x64 ffffff 4 2 4" "g128x64 ffffff 4 3 4" "g128x64 ffffff 4 4 4"
    "g128x64 meter 9 2 12" "g128x64 meter 9 3 12" "g128x64 meter 9 4 12"
    "g160x80 00ffff 0 0 20" "g160x80 999999 0 1 20"
    "g160x80 ffffff 0 2 3 @cpu15" "g160x80 ffffff 0 3 3 @mem15" "g160x80 ffffff 0 4 3 @fs15"
    "g160x80 ffffff 4 2 4" "g160x80 ffffff 4 3 4" "g160x80 ffffff 4 4 4"
    "g160x80 meter 9 2 11" "g160x80 meter 9 3 11" "g160x80 meter 9 4 11"
    # 20 x 20: a blank row after the uptime, each reading with its description.
    "g80x160 00ffff 0 0 20" "g80x160 999999 0 1 20"
    "g80x160 ffffff 0 3 3 @cpu8" "g80x160 ffffff 0 6 3 @mem8" "g80x160 ffffff 0 9 3 @fs8"
    "g80x160 ffffff 4 3 4" "g80x160 ffffff 4 6 4" "g80x160 ffffff 4 9 4"
    "g80x160 meter 9 3 11" "g80x160 meter 9 6 11" "g80x160 meter 9 9 11"
    "g80x160 999999 1 4 18" "g80x160 999999 1 7 18" "g80x160 999999 1 10 18"
    # The standard layout below the header: the rule in row 2; the labels in the wide
    # columns on 60 cells, in the compact ones on 33.
    "g240x135 4d4d4d 0 2 60" "g240x135 ffffff 10 7 10 @cpuStd" "g240x135 ffffff 10 8 7 @memStd"
    "g240x135 ffffff 10 9 11 @fsStd" "g240x135 meter 40 7 17" "g240x135 meter 40 9 17"
    "g135x240 4d4d4d 0 2 33" "g135x240 ffffff 3 9 10 @cpuStd" "g135x240 ffffff 3 12 7 @memStd"
    "g135x240 ffffff 3 15 11 @fsStd" "g135x240 meter 22 9 8" "g135x240 meter 22 15 8"
    # salutor: the greeting, the time, the uptime.
    "s128x32 00ffff 7 0 11 @hello10" "s128x32 ffffff 0 1 25" "s128x32 999999 0 2 25"
    "s128x64 00ffff 2 0 11 @hello15" "s128x64 ffffff 0 1 16" "s128x64 999999 0 2 16"
    "s160x80 00ffff 2 0 11 @hello19" "s160x80 ffffff 0 1 16" "s160x80 999999 0 2 16"
    "s80x160 00ffff 2 5 11 @hello10" "s80x160 ffffff 0 7 16" "s80x160 999999 0 9 16"
    "s240x135 4d4d4d 0 2 40" "s240x135 00ffff 13 5 11 @hello11" "s240x135 ffffff 0 7 40"
    "s240x135 999999 0 9 40"
  )
  # The same text at the same size has the same pixels wherever it is drawn: the hashes of
  # the colours of its pixels, in the upright runs.
  declare -A fp=(
    [cpu8]=7b05847a3429 [mem8]=a37de8d69700 [fs8]=d83532af015b
    [cpu12]=b42fd9ee5c9d [mem12]=8d0345afa80d [fs12]=fbb464be1e0d
    [cpu15]=3d67ddad349a [mem15]=319db05a5e20 [fs15]=001df3efaf30
    [cpuStd]=11e1f12630ff [memStd]=8cf0ce8f16a2 [fsStd]=3655515493ea
    [hello10]=f8c0d9e649ac [hello15]=2817492863d0 [hello19]=2490f3435810 [hello11]=5769a54cfeec
  )
  # The turned runs: every check of the upright run of the same grid, at the turned place.
  declare -A turnedOf=([g80x160]=g160x80r [g135x240]=g240x135r [s80x160]=s160x80r)
  declare -A uprightOf=([g160x80r]=g80x160 [g240x135r]=g135x240 [s160x80r]=s80x160)
  for c in "${checks[@]}"; do
    read -r name rest <<<"$c"
    [ -n "${turnedOf[$name]:-}" ] && checks+=("${turnedOf[$name]} $rest")
  done
  declare -A cell turn panel
  for entry in "${table[@]}"; do
    read -r name mode t _ c _ <<<"$entry"
    cell[$name]=$c turn[$name]=$t panel[$name]=${mode%%x*}
  done

  # ink_of IMAGE RRGGBB X Y W H: the pixels in the rectangle that are the colour blended
  # over black (small text has hardly a pixel of the full colour), at least a third of it;
  # a white text's brightest pixel must also be brighter than grey60.
  ink_of() {
    png "$1" histogram "${@:3}" | awk -v t="$2" '
      function hex(s) { return index(D, substr(s, 1, 1)) * 16 + index(D, substr(s, 2, 1)) - 17 }
      BEGIN { D = "0123456789abcdef"; R = hex(substr(t, 1, 2)); G = hex(substr(t, 3, 2)); B = hex(substr(t, 5, 2))
              T = R > G ? R : G; T = T > B ? T : B; top = 0 }
      { r = hex(substr($1, 1, 2)); g = hex(substr($1, 3, 2)); b = hex(substr($1, 5, 2))
        m = r > g ? r : g; m = m > b ? m : b
        if (m * 3 < T) next
        k = m / T
        if (r - k * R > 12 || k * R - r > 12 || g - k * G > 12 || k * G - g > 12 ||
            b - k * B > 12 || k * B - b > 12) next
        n += $2; if (m > top) top = m }
      END { if (T == 255 && R == G && G == B && top <= 161) n = 0
            print n + 0 }'
  }

  # check NAME: runs NAME's checks on its picture; prints the first that fails.
  check() {
    local name=$1 c n colour col row cols want x y w h cw ch img m
    img=$OUT/$name/screen.png
    IFS=x read -r cw ch <<<"${cell[$name]}"
    for c in "${checks[@]}"; do
      read -r n colour col row cols want <<<"$c"
      [ "$n" = "$name" ] || continue
      x=$((col * cw)) y=$((row * ch)) w=$((cols * cw)) h=$ch
      # Upright (x, y, w, h) lies at (height - y - h, x, h, w) turned by 90 degrees, the
      # height being the panel's width.
      [ "${turn[$name]}" = 90 ] && read -r x y w h <<<"$((panel[$name] - y - h)) $x $h $w"
      if [ "$colour" = meter ]; then
        n=0
        for m in 00ff00 ffff00 ff0000; do n=$((n + $(ink_of "$img" $m $x $y $w $h))); done
      else
        n=$(ink_of "$img" "$colour" $x $y $w $h)
      fi
      [ "$n" -gt 0 ] || {
        echo "$name: no $colour in columns $col to $((col + cols - 1)) of row $row"
        return 1
      }
      [ -n "${want:-}" ] || continue
      if [ "${turn[$name]}" = 90 ]; then
        # A turned text has the colours of the upright one.
        local u=${uprightOf[$name]} ux=$((col * cw)) uy=$((row * ch)) uw=$((cols * cw))
        [ "$(png "$OUT/$u/screen.png" histogram $ux $uy $uw $ch)" = "$(png "$img" histogram $x $y $w $h)" ] || {
          echo "$name: the text in row $row differs from the upright run's"
          return 1
        }
      else
        local got
        # Without the cell's top two pixel rows, which the row above may reach.
        got=$(png "$img" histogram $x $((y + 2)) $w $((h - 2)) | md5sum | cut -c1-12)
        [ "$got" = "${fp[${want#@}]}" ] || {
          echo "$name: the text in columns $col to $((col + cols - 1)) of row $row changed ($got, expected ${fp[${want#@}]})"
          return 1
        }
      fi
    done
  }

  names=()
  for entry in "${table[@]}"; do
    read -r name mode t _ <<<"$entry"
    prog=$GLANCER
    [ "${name:0:1}" = s ] && prog=$SALUTOR
    if [ "$t" = 0 ]; then start "$name" "$mode" "$prog"; else start "$name" "$mode" "$prog" --rotate "$t"; fi
    names+=("$name")
  done
  # Each run's first frame is whole once every check finds its ink (a compact picture need
  # not reach the screen's outer quarters, which wait_drawn asks for).
  for name in "${names[@]}"; do
    pid=$(cat "$OUT/$name/pid")
    wait_signals_blocked "$pid" || true
    wait_started "$pid" "$OUT/$name/stderr" 0
    ok=0
    for i in $(seq 1 300); do
      rm -f "$OUT/$name/screen.png"
      kill -s USR1 "$pid" 2>/dev/null || break
      if wait_file "$OUT/$name/screen.png" 100 && ! check "$name" 2>/dev/null | grep -q .; then
        ok=1
        break
      fi
      sleep 0.1
    done
    [ "$ok" = 1 ] || fail "$name: no whole frame within a minute: $(check "$name")"
  done
  for name in "${names[@]}"; do kill -s TERM "$(cat "$OUT/$name/pid")" 2>/dev/null || true; done
  for name in "${names[@]}"; do
    status=0
    wait "$(cat "$OUT/$name/pid")" || status=$?
    [ "$status" = 0 ] || fail "$name: exit status $status: $(cat "$OUT/$name/stderr")"
  done
  # The last pictures: the upright ones first, whose texts the turned ones are compared with.
  for name in "${names[@]}"; do
    [ "${turn[$name]}" = 0 ] || continue
    out=$(check "$name") || fail "$out"
  done
  for name in "${names[@]}"; do
    [ "${turn[$name]}" = 90 ] || continue
    out=$(check "$name") || fail "$out"
  done
  for entry in "${table[@]}"; do
    read -r name mode t size c g <<<"$entry"
    IFS=x read -r pw ph _ <<<"$mode"
    [ "$t" = 90 ] && read -r pw ph <<<"$ph $pw"
    expect_stdout "$name" "$(sed -n 1p "$OUT/$name/stdout")" \
      "Font size: $size, Char dimensions: $c pixels" "Display: ${pw}x${ph} pixels, Grid: $g chars"
  done
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS: $CASE"
