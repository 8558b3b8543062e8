#!/usr/bin/env bash
# scripts/run-glancer.sh's command line, in a source tree of its own whose build is the
# test build's programs and emulator (cmake, ninja and dpkg-query are stand-ins that do
# nothing, so nothing is installed or built): its own --help and wrong command lines, the
# program's --help and --version passed through, a device the machine lacks (one line,
# before any build, with the emulator command to try it), and that command run.
#   tests/e2e/run-glancer-test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-run-glancer.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

top=$work/top
mkdir -p "$top/scripts" "$top/out/build-run/programs" "$top/out/build-run/tools/fbemu" "$work/bin"
cp "$here/../../scripts/run-glancer.sh" "$top/scripts/"
cp "$build/programs/glancer" "$top/out/build-run/programs/"
cp "$build/tools/fbemu/libfbemu.so" "$top/out/build-run/tools/fbemu/"
for tool in cmake ninja; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/built"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin"/*
version=$("$build/programs/glancer" --version)

# An absent framebuffer: the highest minor number that this machine does not have.
absent=/dev/fb31
[ ! -e "$absent" ] || { echo "this machine has $absent: skipped"; exit 77; }
suggested="FBEMU_PATHS=/dev/fb0,$absent scripts/run-glancer.sh --emulator -- --device $absent"

# environment (or -) | arguments | exit status | the build ran (yes/no) | stream: text it holds
cases=(
  "-|--help|0|no|stdout:Usage: scripts/run-glancer.sh [--seconds N] [--emulator] [-- PROGRAM OPTIONS...]"
  "-|-h|0|no|stdout:--seconds N   how long the run on the emulated framebuffer lasts"
  "-|5|2|no|stderr:run-glancer: unexpected argument '5' (seconds are given as --seconds N)"
  "-|--seconds|2|no|stderr:run-glancer: --seconds needs a number of seconds"
  "-|--seconds soon|2|no|stderr:--seconds takes a whole number of seconds above 0, not 'soon'"
  "-|--seconds=0|2|no|stderr:--seconds takes a whole number of seconds above 0, not '0'"
  "-|--frob|2|no|stderr:run-glancer: unknown option '--frob' (the program's options come after --)"
  "-|-- --help|0|yes|stdout:Usage: glancer [OPTION]..."
  "-|-- --version|0|yes|stdout:$version"
  "-|--seconds 3 -- -V|0|yes|stdout:$version"
  "-|-- --device $absent|1|no|stderr:run-glancer: this machine has no $absent; the emulator can give two framebuffers to try it on: $suggested"
  "-|-- -d$absent|1|no|stderr:FBEMU_PATHS=/dev/fb0,$absent scripts/run-glancer.sh --emulator -- -d$absent"
  "FBEMU_PATHS=/dev/fb0,$absent|--emulator --seconds 2 -- --device $absent|0|yes|stdout:run-glancer: glancer drew on the emulated $absent: "
)
for row in "${cases[@]}"; do
  IFS='|' read -r env args want_status want_built want <<<"$row"
  stream=${want%%:*} text=${want#*:}
  rm -f "$work/built"
  envs=()
  [ "$env" = - ] || envs=("$env")
  status=0
  # shellcheck disable=SC2086
  (cd "$top" && env "${envs[@]}" PATH="$work/bin:$PATH" timeout 60 scripts/run-glancer.sh $args) \
    >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
  what="run-glancer.sh $args"
  built=no
  [ ! -s "$work/built" ] || built=yes
  if [ "$status" != "$want_status" ]; then
    fail "$what: exit status $status, want $want_status: $(head -c 600 "$work/stderr")"
  elif [ "$built" != "$want_built" ]; then
    fail "$what: the build ran: $built, want $want_built"
  elif ! grep -qF -- "$text" "$work/$stream"; then
    fail "$what: $stream lacks '$text': $(head -c 600 "$work/$stream")"
  elif [ "$want_status" = 1 ] && [ "$(wc -l <"$work/stderr")" != 1 ]; then
    fail "$what: want one line on stderr, got: $(cat "$work/stderr")"
  else
    echo "ok: $what"
  fi
done
exit $failed
