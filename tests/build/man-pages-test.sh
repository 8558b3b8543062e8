#!/usr/bin/env bash
# The man pages as the build makes them from packaging/fbdash.1.in: each renders without a
# warning, no placeholder shows, its footer names the project and the version (from
# debian/changelog), and its OPTIONS name every option that the program's --help lists.
#   tests/build/man-pages-test.sh BUILD_DIR VERSION [EMULATOR...]
# EMULATOR: what runs the build's programs (a cross build's qemu-user), if anything.
set -u
build=$1 version=$2
shift 2
command -v man >/dev/null 2>&1 || { echo "no man (man-db) on this machine: skipped"; exit 77; }
failed=0
for name in glancer salutor; do
  page=$build/packaging/$name.1
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$build/man-warnings.txt")
  last=$(grep -v '^ *$' <<<"$text" | tail -n 1)
  # The OPTIONS section, and the long options of --help's lines that start with an option.
  options=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")
  wanted=$("$@" "$build/programs/$name" --help | sed -n 's/^ *\(-., \)\{0,1\}\(--[a-z-]*\).*/\2/p')
  missing=$(for o in $wanted; do grep -Eq "^ +(-[^ ,]( [A-Z]+)?, )?$o([= ]|$)" <<<"$options" || echo "$o"; done)
  if [ -s "$build/man-warnings.txt" ]; then
    echo "FAIL: $page: man warns: $(head -n 3 "$build/man-warnings.txt")"
    failed=1
  elif [[ $text == *@* ]]; then
    echo "FAIL: $page: a placeholder shows: $(grep -m1 @ <<<"$text")"
    failed=1
  elif [[ ! $last =~ ^"fbdash $version"\ +[A-Z][a-z]+\ [0-9]{4}\ + ]]; then
    echo "FAIL: $page: footer '$last', want it to start with 'fbdash $version' and the date"
    failed=1
  elif [ -z "$wanted" ] || [ -n "$missing" ]; then
    echo "FAIL: $page: OPTIONS lacks $(echo ${missing:-every option}) of $name --help"
    failed=1
  else
    echo "ok: $page: $(echo $wanted); $last"
  fi
done
exit $failed
