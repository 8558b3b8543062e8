#!/usr/bin/env bash
# Where two screendumps of the same mode differ, in character cells.
#   tests/package/screen-cells.sh A.ppm B.ppm CELL_WIDTH CELL_HEIGHT
# A and B are binary PPMs (P6, as QEMU's screendump writes them). Prints one line
# "ROW FIRST LAST TOP BOTTOM" for each row of cells in which a pixel differs: the row,
# the first and last column of the cells that differ in it, counted from the top left
# (where the programs' grid begins), and the first and last line of pixels inside the
# row (0 to CELL_HEIGHT - 1) that differ: a glyph's descender or a meter reaches into
# the top lines of the row below its own. Nothing when the pictures are the same.
# Status 2 when a file is not a PPM or the two differ in size.
set -euo pipefail
[ "$#" = 4 ] || { echo "usage: $0 A.ppm B.ppm CELL_WIDTH CELL_HEIGHT" >&2; exit 2; }
a=$1 b=$2 cw=$3 ch=$4
header() { head -n 3 "$1" | tr -d '\000' | tr '\n' ' '; }
ha=$(header "$a") hb=$(header "$b")
[[ $ha =~ ^P6\ ([0-9]+)\ ([0-9]+)\ 255\ $ ]] || { echo "screen-cells: $a is not a P6 PPM" >&2; exit 2; }
width=${BASH_REMATCH[1]}
[ "$ha" = "$hb" ] || { echo "screen-cells: $a is '$ha', $b is '$hb'" >&2; exit 2; }
# cmp -l lists each differing byte by its offset, counted from 1 (status 1: they differ).
{ cmp -l "$a" "$b" || [ $? = 1 ]; } | awk -v skip="${#ha}" -v w="$width" -v cw="$cw" -v ch="$ch" '
  { i = int(($1 - 1 - skip) / 3); y = int(i / w); r = int(y / ch); c = int((i % w) / cw)
    line = y % ch
    if (!(r in lo) || c < lo[r]) lo[r] = c
    if (!(r in hi) || c > hi[r]) hi[r] = c
    if (!(r in top) || line < top[r]) top[r] = line
    if (!(r in bottom) || line > bottom[r]) bottom[r] = line }
  END { for (r in lo) print r, lo[r], hi[r], top[r], bottom[r] }' | sort -n
