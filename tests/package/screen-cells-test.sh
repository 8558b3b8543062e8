#!/usr/bin/env bash
# screen-cells.sh on small pictures: 10 x 6 pixels in cells of 3 x 2, every picture black
# but for the pixels a case sets; each case gives the pixels that B has lit and the
# lines expected.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# picture FILE [X,Y[,CHANNEL]]...: a 10 x 6 PPM with those pixels' channel (0 red, 1
# green, 2 blue; default blue, the last byte of a pixel) set to 255.
picture() {
  local file=$1 x y c
  shift
  { printf 'P6\n10 6\n255\n'; head -c 180 /dev/zero; } >"$file"
  for p in "$@"; do
    IFS=, read -r x y c <<<"$p"
    printf '\377' | dd of="$file" bs=1 seek=$((12 + (y * 10 + x) * 3 + ${c:-2})) conv=notrunc 2>/dev/null
  done
}

# case NAME EXPECTED PIXEL...
case_() {
  local name=$1 want=$2 got
  shift 2
  picture "$dir/a.ppm"
  picture "$dir/b.ppm" "$@"
  got=$("$here/screen-cells.sh" "$dir/a.ppm" "$dir/b.ppm" 3 2 | tr '\n' ';')
  if [ "$got" = "$want" ]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: got '$got', expected '$want'"
    failed=1
  fi
}
case_ "the same pictures" ""
case_ "the first pixel's red byte" "0 0 0 0 0;" 0,0,0
case_ "the last pixel's blue byte" "2 3 3 1 1;" 9,5,2
case_ "the cell edges: the last pixel of a cell and the first of the next" "1 0 1 0 1;" 2,3 3,2
case_ "first and last column of a row, others alike" "1 0 3 0 1;" 1,2 9,3
case_ "two rows, each with its own columns and lines" "0 2 2 1 1;2 1 1 0 0;" 7,1 4,4

# Pictures that cannot be compared: status 2.
picture "$dir/a.ppm"
{ printf 'P6\n6 10\n255\n'; head -c 180 /dev/zero; } >"$dir/turned.ppm"
printf 'not a picture\n\n\n' >"$dir/text.ppm"
for b in turned text; do
  "$here/screen-cells.sh" "$dir/a.ppm" "$dir/$b.ppm" 3 2 >/dev/null 2>&1
  status=$?
  [ "$status" = 2 ] && echo "ok: $b: status 2" || { echo "FAIL: $b: status $status"; failed=1; }
done
exit $failed
