#!/usr/bin/env bash
# The man pages as they are in the source tree (man -l packaging/glancer.1) and as the
# build makes them: each renders without a warning, its footer names the project, and only
# the built one carries the version (from debian/changelog); no placeholder shows.
#   tests/build/man-pages-test.sh SOURCE_DIR BUILD_DIR VERSION
set -u
src=$1 build=$2 version=$3
command -v man >/dev/null 2>&1 || { echo "no man (man-db) on this machine: skipped"; exit 77; }
failed=0
# page | footer wanted in the rendered text
for row in "$src/packaging/glancer.1|fbdash" "$src/packaging/salutor.1|fbdash" \
  "$build/programs/glancer.1|fbdash $version" "$build/programs/salutor.1|fbdash $version"; do
  page=${row%%|*} footer=${row#*|}
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$build/man-warnings.txt")
  last=$(grep -v '^ *$' <<<"$text" | tail -n 1)
  if [ -s "$build/man-warnings.txt" ]; then
    echo "FAIL: $page: man warns: $(head -n 3 "$build/man-warnings.txt")"
    failed=1
  elif [[ $text == *@* ]]; then
    echo "FAIL: $page: a placeholder shows: $(grep -m1 @ <<<"$text")"
    failed=1
  elif [[ ! $last =~ ^"$footer"\ +[A-Z][a-z]+\ [0-9]{4}\ + ]]; then
    echo "FAIL: $page: footer '$last', want it to start with '$footer' and the date"
    failed=1
  else
    echo "ok: $page: $last"
  fi
done
exit $failed
