# Helpers for whole-program tests: run a real program under the emulated framebuffer,
# stop it with signals, and check what it printed and drew. A script sources this file,
# then calls e2e_setup with its arguments. FBDASH_EMULATOR, when set, is the qemu-user
# command that runs a cross build's programs and tools.

set -u
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# e2e_setup BUILD_DIR CASE: BIN (the build), CASE, OUT (the case's own folder, emptied),
# and the programs GLANCER and SALUTOR.
e2e_setup() {
  BIN=$1
  CASE=$2
  OUT=$BIN/e2e/$CASE
  # shellcheck disable=SC2034 # for the scripts that source this file
  GLANCER=$BIN/programs/glancer SALUTOR=$BIN/programs/salutor
  rm -rf "$OUT"
  mkdir -p "$OUT"
}

# emulated_prefix: EMULATED holds the words that run the program after them on the emulated
# framebuffer: libfbemu preloaded (then PRELOAD, when set), under FBDASH_EMULATOR when set,
# where -E gives the preload to the emulated program, not to the emulator. The program is
# exec'd, so a background run's $! is its own process.
emulated_prefix() {
  local preload="$BIN/tools/fbemu/libfbemu.so${PRELOAD:+:$PRELOAD}"
  if [ -n "${FBDASH_EMULATOR:-}" ]; then
    # shellcheck disable=SC2206 # the emulator command's words
    EMULATED=($FBDASH_EMULATOR -E LD_PRELOAD="$preload")
  else
    EMULATED=(env LD_PRELOAD="$preload")
  fi
}

STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'

# Waits until the process has SIGINT and SIGTERM blocked (the program took them over).
# bash blocks SIGINT, SIGTERM and SIGCHLD around its fork, so the forked shell shows the
# same mask until it has set up the redirections and unblocked them; a signal sent then
# kills it once unblocked. So the mask counts only once the process is no longer the shell.
wait_signals_blocked() {
  local pid=$1 i mask shell exe
  shell=$(readlink "/proc/$$/exe")
  for i in $(seq 1 400); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
    mask=$(awk '/^SigBlk:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
    [ "$exe" != "$shell" ] && [ -n "$mask" ] && (((0x$mask & 0x4002) == 0x4002)) && return 0
    sleep 0.01
  done
  return 1
}

# Waits until a file exists and is non-empty.
wait_file() {
  local f=$1 i
  for i in $(seq 1 ${2:-600}); do
    [ -s "$f" ] && return 0
    sleep 0.05
  done
  return 1
}

# Waits until the program has logged its start lines (or ended), then SECONDS more.
wait_started() {
  local pid=$1 stderr=$2 secs=$3 i
  for i in $(seq 1 600); do
    grep -q 'Press Ctrl+C to exit' "$stderr" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  sleep "$secs"
}

# run_program OUT PROGRAM SECONDS SIGNALS... [-- ARGUMENTS...] : runs PROGRAM with the
# arguments and the FBEMU_* variables of the caller, lets it run SECONDS after its start
# lines, sends the signals one after the other, and leaves OUT/stdout, OUT/stderr,
# OUT/status and OUT/screen.png. PRELOAD, when set, is preloaded after the emulator.
run_program() {
  local out=$1 prog=$2 secs=$3
  shift 3
  local signals=() args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    signals+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  args=("$@")
  set -- "${signals[@]}"
  rm -rf "$out"
  mkdir -p "$out"
  emulated_prefix
  FBEMU_PNG=${FBEMU_PNG:-$out/screen.png} "${EMULATED[@]}" "$prog" "${args[@]}" </dev/null \
    >"$out/stdout" 2>"$out/stderr" &
  local pid=$!
  wait_signals_blocked "$pid" || true
  [ "$secs" != 0 ] && wait_started "$pid" "$out/stderr" "$secs"
  local s
  for s in "$@"; do kill -s "$s" "$pid" 2>/dev/null || true; done
  local status=0
  wait "$pid" || status=$?
  echo "$status" >"$out/status"
}

# drawing_line [MODE [DEVICE]]: the start-up line naming the emulated device (default
# /dev/fb0) and its mode (FBEMU_MODE, default 1920x1080x32).
drawing_line() {
  local w h d
  IFS=x read -r w h d <<<"${1:-1920x1080x32}"
  echo "Drawing on ${2:-/dev/fb0}: ${w}x${h}, ${d:-32} bits per pixel"
}

expect_status() {
  [ "$(cat "$1/status")" = "$2" ] || fail "exit status $(cat "$1/status"), expected $2"
}

# The line glancer logs on this machine about its filesystem reading, asked the way the
# program asks it (tests/machine_filesystem), in MACHINE_FS_LINE: empty where the machine
# has a real filesystem to show, the n/a line where it has none (a chroot whose / is not a
# mount point, a root in memory).
machine_fs_line() {
  [ -z "${MACHINE_FS_LINE+set}" ] || return 0
  local answer
  if answer=$(${FBDASH_EMULATOR:-} "$BIN/tests/machine_filesystem"); then
    MACHINE_FS_LINE=""
  else
    [ -n "$answer" ] || fail "$BIN/tests/machine_filesystem gave no answer"
    MACHINE_FS_LINE="Filesystem reading failed, shown as n/a: $answer"
  fi
}

# log_lines OUT [LINE...]: OUT/stderr as it is checked, into OUT/stderr.checked: without
# the first line of the machine's missing filesystem (machine_fs_line) unless it is among
# the LINEs, which glancer logs on such a machine beside what the test looks for.
log_lines() {
  local out=$1 line
  shift
  machine_fs_line
  local drop=$MACHINE_FS_LINE
  for line in "$@"; do [ "$line" != "$drop" ] || drop=""; done
  # The date and time in front are 20 characters ("2024/01/31 12:00:00 ").
  DROP=$drop awk '!gone && ENVIRON["DROP"] != "" && substr($0, 21) == ENVIRON["DROP"] { gone = 1; next }
    { print }' "$out/stderr" >"$out/stderr.checked"
}

# expect_log OUT LINE... : the standard error is exactly these lines, each with the
# date and time in front (less the machine's missing filesystem, see log_lines).
expect_log() {
  local out=$1
  shift
  log_lines "$out" "$@"
  local n=0 line
  for line in "$@"; do
    n=$((n + 1))
    local got
    got=$(sed -n "${n}p" "$out/stderr.checked")
    [[ "$got" =~ ^$STAMP\ (.*)$ ]] || fail "stderr line $n '$got' has no date and time"
    [ "${BASH_REMATCH[1]}" = "$line" ] || fail "stderr line $n is '${BASH_REMATCH[1]}', expected '$line'"
  done
  local total
  total=$(wc -l <"$out/stderr.checked")
  [ "$total" = "$n" ] || fail "stderr has $total lines, expected $n: $(cat "$out/stderr")"
}

# expect_stdout_in_order OUT LINE... : these lines appear in standard output in this order.
expect_stdout_in_order() {
  local out=$1
  shift
  local from=1 line at
  for line in "$@"; do
    at=$(tail -n +"$from" "$out/stdout" | grep -n -x -F -- "$line" | head -1 | cut -d: -f1)
    [ -n "$at" ] || fail "stdout lacks '$line' (after line $from): $(cat "$out/stdout")"
    from=$((from + at))
  done
}

png() { ${FBDASH_EMULATOR:-} "$BIN/tools/fbemu/fbemu-png" "$@"; }

# wait_drawn PID PNG: asks the emulator for the screen (its dump signal) until a whole frame
# is on it, within a minute: the ink reaches into each outer quarter of the screen, which a
# frame still being written (top to bottom, or column by column when turned) does not.
wait_drawn() {
  local pid=$1 file=$2 i w h x0 y0 x1 y1
  for i in $(seq 1 300); do
    rm -f "$file"
    kill -s USR1 "$pid" 2>/dev/null || return 1
    if wait_file "$file" 100; then
      read -r w h < <(png "$file" size)
      read -r x0 y0 x1 y1 < <(png "$file" bbox 000000) || true
      if [ -n "${y1:-}" ] && [ "$x0" != none ] && ((4 * x0 <= w && 4 * y0 <= h && 4 * x1 >= 3 * w && 4 * y1 >= 3 * h)); then
        return 0
      fi
    fi
    sleep 0.1
  done
  return 1
}

# expect_png OUT 'QUESTION OP VALUE'...
expect_png() {
  local out=$1
  shift
  local args=() e
  for e in "$@"; do args+=(-e "$e"); done
  png "$out/screen.png" "${args[@]}" || fail "picture check failed: $*"
}
