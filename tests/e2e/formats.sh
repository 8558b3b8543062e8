#!/usr/bin/env bash
# Whole-program tests of the framebuffer formats beyond true colour, on the emulated
# framebuffer: 1-bit monochrome panels in both polarities, 8-bit pseudo colour with the
# colour map the program sets and puts back, greyscale at 8 and 4 bits. Each is run beside a
# true-colour screen of the same size at the same moment, which shows what it should show.
# usage: formats.sh BUILD_DIR CASE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_setup "$@"

# start NAME MODE PROGRAM [VAR=VALUE...]: starts PROGRAM on an emulated MODE display with
# the extra FBEMU_* settings, in the background; its output, PNG, memory dump and colour-map
# log in OUT/NAME/, its process id in OUT/NAME/pid.
start() {
  local name=$1 mode=$2 prog=$3 dir=$OUT/$1
  shift 3
  mkdir -p "$dir"
  local vars=(FBEMU_MODE="$mode" FBEMU_PNG="$dir/screen.png" FBEMU_RAW="$dir/memory"
    FBEMU_CMAP_LOG="$dir/cmap" "$@")
  emulated_prefix
  env "${vars[@]}" "${EMULATED[@]}" "$prog" </dev/null >"$dir/stdout" 2>"$dir/stderr" &
  echo $! >"$dir/pid"
}

# wait_rows PID PNG CH ROW...: like wait_drawn, for a picture that need not reach the screen's
# outer quarters (a compact layout): until each of these text rows, CH pixels high, has ink.
wait_rows() {
  local pid=$1 file=$2 ch=$3 i row ok
  shift 3
  for i in $(seq 1 300); do
    rm -f "$file"
    kill -s USR1 "$pid" 2>/dev/null || return 1
    if wait_file "$file" 100; then
      ok=1
      for row in "$@"; do
        [ "$(png "$file" bbox 000000 0 $((row * ch)) 100000 "$ch")" != none ] || ok=0
      done
      [ "$ok" = 1 ] && return 0
    fi
    sleep 0.1
  done
  return 1
}

# TEXT_ROWS[NAME]="CH ROW...": the rows a whole frame of NAME has ink in, for wait_rows;
# a screen not named here is waited for with wait_drawn.
declare -A TEXT_ROWS=()

# drawn NAME...: waits until each program has drawn a whole frame.
drawn() {
  local name pid
  for name in "$@"; do
    pid=$(cat "$OUT/$name/pid")
    wait_signals_blocked "$pid" || true
    wait_started "$pid" "$OUT/$name/stderr" 0
    if [ -n "${TEXT_ROWS[$name]:-}" ]; then
      # shellcheck disable=SC2086
      wait_rows "$pid" "$OUT/$name/screen.png" ${TEXT_ROWS[$name]} ||
        fail "$name: no whole frame within a minute"
    else
      wait_drawn "$pid" "$OUT/$name/screen.png" || fail "$name: no whole frame within a minute"
    fi
  done
}

# snap NAME...: the screens of all of them within a moment of each other (OUT/NAME/live.png,
# what the panel shows while it runs).
snap() {
  local name
  for name in "$@"; do
    rm -f "$OUT/$name/screen.png"
    kill -s USR1 "$(cat "$OUT/$name/pid")"
  done
  for name in "$@"; do
    wait_file "$OUT/$name/screen.png" || fail "$name: no screen dump"
    cp "$OUT/$name/screen.png" "$OUT/$name/live.png"
  done
}

# stop NAME...: stops them with SIGTERM and checks that each stopped cleanly.
stop() {
  local name
  for name in "$@"; do kill -s TERM "$(cat "$OUT/$name/pid")" 2>/dev/null || true; done
  for name in "$@"; do
    local status=0
    wait "$(cat "$OUT/$name/pid")" || status=$?
    [ "$status" = 0 ] || fail "$name: exit status $status: $(cat "$OUT/$name/stderr")"
  done
}

# live NAME...: once each program has drawn a whole frame, takes their screens and stops them.
live() {
  drawn "$@"
  snap "$@"
  stop "$@"
}

# same_lines A B: the two programs printed the same start lines (the same size and grid).
same_lines() {
  diff "$OUT/$1/stdout" "$OUT/$2/stdout" >&2 || fail "$1: start lines differ from $2's"
}

# ink IMAGE X Y W H: the bounding box of what is not black in the rectangle, or "none".
ink() { png "$OUT/$1/live.png" bbox 000000 "${@:2}"; }

# same_ink A B X Y W H: the ink of the rectangle has the same extent on both screens,
# within 2 pixels on each side (the faintest edge of a glyph may be drawn black).
same_ink() {
  local a b i
  a=$(ink "$1" "${@:3}")
  b=$(ink "$2" "${@:3}")
  [ "$a" != none ] || fail "$1: nothing drawn in ${*:3}"
  read -r -a av <<<"$a"
  read -r -a bv <<<"$b"
  [ "${#bv[@]}" = 4 ] || fail "$1: ink of ${*:3} at $a, on $2 $b"
  for i in 0 1 2 3; do
    d=$((av[i] - bv[i]))
    [ "${d#-}" -le 2 ] || fail "$1: ink of ${*:3} at $a, on $2 at $b"
  done
}

# count NAME COLOUR: pixels of that colour on the live screen.
count() { png "$OUT/$1/live.png" count "$2"; }

# labels NAME REFERENCE CW CH ROW...: the labels of the readings (white, columns 10 to 20
# of each screen row, cells CW x CH) have at least as many white pixels as on the reference
# screen: each is still white, and a blend near white may become white.
labels() {
  local name=$1 ref=$2 cw=$3 ch=$4 row got want
  for row in "${@:5}"; do
    got=$(png "$OUT/$name/live.png" count ffffff $((10 * cw)) $((row * ch)) $((11 * cw)) "$ch")
    want=$(png "$OUT/$ref/live.png" count ffffff $((10 * cw)) $((row * ch)) $((11 * cw)) "$ch")
    [ "$want" -gt 0 ] && [ "$got" -ge "$want" ] ||
      fail "$name: the label in row $row has $got white pixels, $want on $ref"
  done
}

# grey_labels NAME REFERENCE CW CH ROW...: the labels are pixel for pixel the reference's:
# white glyphs on black blend only to greys, whose luminance is their own value.
grey_labels() {
  local name=$1 ref=$2 cw=$3 ch=$4 row got want
  for row in "${@:5}"; do
    got=$(png "$OUT/$name/live.png" histogram $((10 * cw)) $((row * ch)) $((11 * cw)) "$ch")
    want=$(png "$OUT/$ref/live.png" histogram $((10 * cw)) $((row * ch)) $((11 * cw)) "$ch")
    [ "$(wc -l <<<"$want")" -gt 3 ] && [ "$got" = "$want" ] ||
      fail "$name: the label in row $row differs from $ref's: $(echo $got) / $(echo $want)"
  done
}

# inked NAME X Y W H: the pixels of the rectangle with a component of at least 0x40, the
# ink of a glyph or a meter rather than the faint edge of its neighbour's.
inked() {
  png "$OUT/$1/live.png" histogram "${@:2}" | awk '
    { r = substr($1, 1, 2); g = substr($1, 3, 2); b = substr($1, 5, 2)
      if (r >= "40" || g >= "40" || b >= "40") n += $2 }
    END { print n + 0 }'
}

# lit_cells NAME REFERENCE CW CH ROW COLS [SKIP...]: every stroke of the text row kept: each
# of its first COLS cells (CW x CH pixels) with a glyph on the reference screen (a sixteenth
# of its pixels inked, at least 3) is lit on NAME, except the SKIP columns. At least one such
# cell on the reference. Prints what differs and fails, for a retry.
lit_cells() {
  local name=$1 ref=$2 cw=$3 ch=$4 row=$5 cols=$6 col least glyphs=0 skip=" ${*:7} "
  least=$((cw * ch / 16 > 3 ? cw * ch / 16 : 3))
  for ((col = 0; col < cols; col++)); do
    [[ $skip == *" $col "* ]] && continue
    [ "$(inked "$ref" $((col * cw)) $((row * ch)) "$cw" "$ch")" -ge "$least" ] || continue
    glyphs=$((glyphs + 1))
    [ "$(png "$OUT/$name/live.png" count ffffff $((col * cw)) $((row * ch)) "$cw" "$ch")" -gt 0 ] || {
      echo "$name: cell $col of row $row is blank, drawn on $ref"
      return 1
    }
  done
  [ "$glyphs" -gt 0 ] || {
    echo "$ref: nothing drawn in row $row"
    return 1
  }
}

case $CASE in
formats_mono)
  # 128 x 64 and 128 x 32 panels of 1 bit, a set bit white (MONO10) and black (MONO01), and
  # salutor on a 1-bit 128 x 64 panel, each beside a true-colour screen of its size: all in
  # the compact layout. Salutor's frame reaches only its third row of 15 pixels.
  start mono64 128x64x1 "$GLANCER" FBEMU_VISUAL=mono10
  start colour64 128x64x32 "$GLANCER"
  start mono32 128x32x1 "$GLANCER" FBEMU_VISUAL=mono01
  start colour32 128x32x32 "$GLANCER"
  start salutor64 128x64x1 "$SALUTOR" FBEMU_VISUAL=mono10
  start salutorColour64 128x64x32 "$SALUTOR"
  TEXT_ROWS=([salutor64]="15 0 1 2" [salutorColour64]="15 0 1 2")
  names=(mono64 colour64 mono32 colour32 salutor64 salutorColour64)
  drawn "${names[@]}"
  # Every stroke kept, the text where the colour screen has it: on glancer's grid of 6 x 12
  # (21 x 5: host, uptime, CPU, memory, filesystem) and of 4 x 8 (32 x 4: host and uptime,
  # then the readings), salutor's of 8 x 15 (16 x 4: greeting, time, uptime). A value's
  # leading digits (columns 4 and 5) hold the moment each program read; the clock and the
  # uptime may change their length between the two frames, so the screens are taken again
  # until they agree, for 10 s.
  alike() {
    local row
    for row in 0 1; do lit_cells mono64 colour64 6 12 $row 21 || return 1; done
    for row in 2 3 4; do lit_cells mono64 colour64 6 12 $row 21 4 5 || return 1; done
    lit_cells mono32 colour32 4 8 0 32 || return 1
    for row in 1 2 3; do lit_cells mono32 colour32 4 8 $row 32 4 5 || return 1; done
    for row in 0 1 2; do lit_cells salutor64 salutorColour64 8 15 $row 16 || return 1; done
  }
  deadline=$((SECONDS + 10))
  while :; do
    snap "${names[@]}"
    why=$(alike) && break
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.5
  done
  stop "${names[@]}"
  [ -z "$why" ] || fail "$why"
  same_lines mono64 colour64
  same_lines mono32 colour32
  same_lines salutor64 salutorColour64
  grep -q "Drawing on /dev/fb0: 128x64, 1 bits per pixel" "$OUT/mono64/stderr" ||
    fail "mono64: no drawing line"
  for name in mono64 mono32 salutor64; do
    # Black and white only, mostly black.
    expect_png_of() { png "$OUT/$name/live.png" -e "$@" >/dev/null || fail "$name: $*"; }
    expect_png_of "colours = 2"
    [ "$(count "$name" ffffff)" -gt 150 ] || fail "$name: $(count "$name" ffffff) pixels lit"
    [ "$(count "$name" 000000)" -gt "$(count "$name" ffffff)" ] || fail "$name: not mostly black"
  done
  # The memory of the MONO01 panel as the program stopped, 16 bytes a line, 32 lines: black
  # is a set bit, so most bits are set, one for each black pixel of the screen written then.
  [ "$(stat -c %s "$OUT/mono32/memory")" = 512 ] || fail "mono32: memory of $(stat -c %s "$OUT/mono32/memory") bytes"
  set=$(od -An -v -tu1 "$OUT/mono32/memory" |
    awk '{ for (i = 1; i <= NF; i++) for (v = $i; v > 0; v = int(v / 2)) n += v % 2 } END { print n + 0 }')
  black=$(png "$OUT/mono32/screen.png" count 000000)
  [ "$set" -gt 2048 ] && [ "$set" = "$black" ] ||
    fail "mono32: $set bits of 4096 set, $black pixels black on the screen at the stop"
  ;;
formats_pseudocolour)
  # 800 x 600 at 8 bits a pixel, pseudo colour: the colour map holds every named colour, so
  # each pixel of such a colour on the true-colour screen is that colour here too.
  start indexed 800x600x8 "$GLANCER"
  start colour 800x600x32 "$GLANCER"
  live indexed colour
  same_lines indexed colour
  grep -q "Drawing on /dev/fb0: 800x600, 8 bits per pixel" "$OUT/indexed/stderr" ||
    fail "indexed: no drawing line"
  # Named colours exactly: the header's greys, the meters' colours, the host's cyan; the
  # labels (white, columns 10 to 20 of the reading rows) pixel for pixel.
  for c in ffffff 999999 4d4d4d 00ffff; do
    [ "$(count indexed $c)" -gt 0 ] || fail "indexed: no pixel of $c"
  done
  [ "$(count indexed 00ff00)$(count indexed ffff00)$(count indexed ff0000)" != 000 ] ||
    fail "indexed: no meter colour"
  labels indexed colour 8 18 10 14 18
  # Every reading where the true-colour screen has it: the header, the frame, each reading's
  # label, value, meter and detail line (rows of 18 pixels from the cell grid of 8 x 18).
  same_ink indexed colour 0 0 800 36
  for row in 10 11 14 15 18 19; do same_ink indexed colour 0 $((row * 18)) 800 18; done
  # The colour map: set once with every named colour, put back at the stop to the one found
  # (the console's 16 colours, then black).
  lines=$(wc -l <"$OUT/indexed/cmap")
  [ "$lines" = 2 ] || fail "indexed: $lines colour-map puts: $(cut -c1-60 "$OUT/indexed/cmap")"
  first=$(sed -n 1p "$OUT/indexed/cmap")
  for c in 000000 ffffff ff0000 00ff00 0000ff ffff00 00ffff ff00ff ffa500 800080 1a1a1a 333333 \
    4d4d4d 666666 808080 999999 b3b3b3 cccccc e6e6e6; do
    grep -q " $c" <<<"$first" || fail "indexed: $c not in the colour map set"
  done
  console="FBIOPUTCMAP 0 256 000000 0000aa 00aa00 00aaaa aa0000 aa00aa aa5500 aaaaaa 555555 5555ff 55ff55 55ffff ff5555 ff55ff ffff55 ffffff$(printf ' 000000%.0s' $(seq 16 255))"
  [ "$(sed -n 2p "$OUT/indexed/cmap")" = "$console" ] || fail "indexed: the console's map not put back"
  ;;
formats_grey)
  # Greyscale at 8 bits (pseudo colour: the program sets grey levels) and at 4 bits
  # (packed, two pixels a byte), beside true colour: every colour becomes its luminance.
  start grey8 320x240x8 "$GLANCER" FBEMU_GRAYSCALE=1
  start grey4 320x240x4 "$GLANCER" FBEMU_GRAYSCALE=1 FBEMU_VISUAL=static_pseudocolor
  start colour 320x240x32 "$GLANCER"
  live grey8 grey4 colour
  same_lines grey8 colour
  same_lines grey4 colour
  for name in grey8 grey4; do
    # Only greys, at most 16 of them at 4 bits.
    png "$OUT/$name/live.png" histogram | awk '{ c = $1; if (substr(c, 1, 2) != substr(c, 3, 2) || substr(c, 3, 2) != substr(c, 5, 2)) { print "colour " c; exit 1 } }' ||
      fail "$name: a colour that is not grey"
    same_ink "$name" colour 0 0 320 22
    for row in 9 12 15; do same_ink "$name" colour 0 $((row * 11)) 320 11; done
  done
  [ "$(png "$OUT/grey4/live.png" colours)" -le 16 ] || fail "grey4: more than 16 levels"
  # At 8 bits the luminance exactly: the labels' greys stay what they are, the meters' green
  # (77 R + 150 G + 29 B, over 256) is 149, and so is the header's grey.
  grey_labels grey8 colour 4 11 9 12 15
  for g in 959595 999999; do [ "$(count grey8 $g)" -gt 0 ] || fail "grey8: no pixel of $g"; done
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS: $CASE"
