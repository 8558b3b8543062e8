#!/usr/bin/env bash
# Whole-program tests of what must never hang the programs nor leave the console in
# graphics mode: commands that never exit or whose grandchildren keep their output open,
# identification commands that hang at start-up, a device that claims far more pixels than
# its memory holds, and a mount that never answers statvfs. Every run must stop within 3 s
# of SIGTERM with exit status 0, the orderly log lines, the emulated console back in text
# mode and no process of its session left.
# usage: hardening.sh BUILD_DIR CASE
set -u
BIN=$(cd "$1" && pwd)
CASE=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
. "$here/../soak/proc.sh"
OUT=$BIN/hostile/hardening/$CASE
GLANCER=$BIN/programs/glancer
SETSID=$(command -v setsid) || fail "no setsid"
export TZ=UTC
rm -rf "$OUT"
mkdir -p "$OUT/bin"

# dash_run RUN WHEN -- COMMAND...: runs COMMAND (variables, then a program that execs the
# dashboard in the end) under the emulated framebuffer and console. WHEN is "after N" (N s
# after the start lines) or "during N" (N s after the signals are taken over, while the
# start-up may still run). Then SIGTERM, and the wait for the exit. Leaves RUN/stdout,
# stderr, status, console, started_ms (from launch to the start lines, or to the signal),
# stop_ms (from SIGTERM to the exit), peak_kb and cpu_ticks (just before SIGTERM), zombies
# and left. NO_PNG=1 writes no screen (a huge mode).
dash_run() {
  local run=$1 when=$2 secs=$3
  shift 4
  mkdir -p "$run"
  local png=()
  [ "${NO_PNG:-0}" = 1 ] || png=(FBEMU_PNG="$run/screen.png")
  # The start-up line for the mode the caller sets.
  drawing_line "${FBEMU_MODE:-}" >"$run/drawing"
  local launched
  launched=$(date +%s%N)
  env "${png[@]}" FBEMU_CONSOLE="$run/console" LD_PRELOAD="$BIN/tools/fbemu/libfbemu.so" "$@" \
    </dev/null >"$run/stdout" 2>"$run/stderr" &
  local pid=$! i
  wait_signals_blocked "$pid" || true
  if [ "$when" = after ]; then
    for i in $(seq 1 600); do
      grep -q 'Press Ctrl+C to exit' "$run/stderr" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.02
    done
    echo $((($(date +%s%N) - launched) / 1000000)) >"$run/started_ms"
    sleep "$secs"
    proc_lasting_zombies "$pid" >"$run/zombies"
  else
    sleep "$secs"
    : >"$run/zombies"
  fi
  awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" >"$run/peak_kb" 2>/dev/null
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" >"$run/cpu_ticks" 2>/dev/null
  local t0
  t0=$(date +%s%N)
  kill -s TERM "$pid" 2>/dev/null
  for i in $(seq 1 3000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  echo $((($(date +%s%N) - t0) / 1000000)) >"$run/stop_ms"
  if kill -0 "$pid" 2>/dev/null; then
    kill -s KILL "$pid"
    echo "still running 30 s after SIGTERM" >"$run/hung"
  fi
  local status=0
  wait "$pid" || status=$?
  echo "$status" >"$run/status"
  for i in $(seq 1 40); do
    session_members "$pid" >"$run/left"
    [ -s "$run/left" ] || break
    sleep 0.05
  done
}

# expect_hardened RUN LOG_LINE...: the stop within 3 s, status 0, exactly the line naming
# the device and these log lines, the console left in text mode after graphics, nothing
# left of the session.
expect_hardened() {
  local run=$1
  shift
  [ ! -e "$run/hung" ] || fail "$(cat "$run/hung")"
  [ "$(cat "$run/stop_ms")" -le 3000 ] || fail "exit $(cat "$run/stop_ms") ms after SIGTERM"
  expect_status "$run" 0
  expect_log "$run" "$(cat "$run/drawing")" "$@"
  grep -q -x "KDSETMODE 1" "$run/console" || fail "console never in graphics mode"
  [ "$(grep KDSETMODE "$run/console" | tail -1)" = "KDSETMODE 0" ] ||
    fail "console left in mode: $(grep KDSETMODE "$run/console" | tail -1)"
  [ ! -s "$run/zombies" ] || fail "zombie children while running: $(cat "$run/zombies")"
  [ ! -s "$run/left" ] || fail "processes left after the exit: $(cat "$run/left")"
}

ORDERLY=("Starting glancer..." "Press Ctrl+C to exit" "Received shutdown signal"
  "Stopping the dashboard..." "glancer exited cleanly")

fake() {
  printf '#!/bin/sh\n%s\n' "$2" >"$OUT/bin/$1"
  chmod +x "$OUT/bin/$1"
}

# row_ink RUN ROW: "X Y W H" of what is drawn on a 27-pixel screen row below its top few
# pixels (which descenders of the row above reach), or none.
row_ink() { png "$1/screen.png" bbox 000000 0 $(($2 * 27 + 6)) 100000 21; }

case $CASE in
command_closes_output)
  # uptime closes its output at once and never exits: each frame waits for the run's
  # deadline (5 s), then draws without it; SIGTERM comes while the second frame waits, and
  # kills the run at once.
  fake uptime 'echo " 10:00:00 up 1 day"; exec >&- 2>&-; exec sleep 1000'
  run=$OUT/glancer
  dash_run "$run" after 6.5 -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_hardened "$run" "${ORDERLY[@]}"
  [ "$(row_ink "$run" 1)" = none ] || fail "row 1 shows what a failed uptime printed"
  expect_png "$run" "count 999999 $(((147 - 27) * 13)) 0 $((27 * 13)) 27 > 100"
  ;;
grandchild_escapes)
  # uptime leaves a grandchild in a session of its own that keeps the output open: the
  # output is taken 100 ms after uptime exits, so the frames keep their one-second pace.
  fake uptime "setsid sh -c 'echo \$\$ >>$OUT/escaped; exec sleep 1000' & echo ' 10:00:00 up 1 day'"
  run=$OUT/glancer
  dash_run "$run" after 4 -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  runs=$(wc -l <"$OUT/escaped")
  xargs kill -s KILL <"$OUT/escaped" 2>/dev/null
  expect_hardened "$run" "${ORDERLY[@]}"
  # One run a frame: at least 3 in 4 s (5 s a frame would give 1).
  [ "$runs" -ge 3 ] || fail "$runs frames in about 4 s"
  # "10:00:00 up 1 day", trimmed: 17 cells.
  read -r x y w h <<<"$(row_ink "$run" 1)"
  [ "$x" -le 3 ] && [ $((x + w)) -ge $((16 * 13)) ] && [ $((x + w)) -le $((17 * 13 + 3)) ] ||
    fail "row 1 spans x=$x w=$w, expected 17 cells"
  ;;
identification_hangs)
  # lsb_release never exits: it runs beside the start-up, so the start lines come at once,
  # the first frame waits for it at most one 5 s command limit, and a SIGTERM meanwhile
  # ends the run at once. The kernel's identification needs no command at all.
  fake uname 'exec sleep 1000'
  fake lsb_release 'exec sleep 1000'
  run=$OUT/signal_during_startup
  dash_run "$run" during 1 -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_hardened "$run" "Starting glancer..." "Press Ctrl+C to exit" "Received shutdown signal" \
    "Stopping the dashboard..." "glancer exited cleanly"
  run=$OUT/bounded_startup
  dash_run "$run" after 6 -- PATH="$OUT/bin:$PATH" "$SETSID" "$GLANCER"
  expect_hardened "$run" "${ORDERLY[@]}"
  ms=$(cat "$run/started_ms")
  [ "$ms" -le 3000 ] || fail "start lines $ms ms after the launch"
  # The first frame came after the limit: row 0 holds the kernel's identification alone.
  ident="$(uname -s) $(uname -n) $(uname -r) $(uname -m)"
  cells=${#ident}
  read -r x y w h <<<"$(png "$run/screen.png" bbox 000000 0 0 $((119 * 13)) 27)"
  [ "$x" -le 3 ] && [ $((x + w)) -ge $(((cells - 1) * 13)) ] && [ $((x + w)) -le $((cells * 13 + 3)) ] ||
    fail "row 0 spans x=$x w=$w, expected '$ident'"
  ;;
huge_device)
  # 65535 x 65535 pixels in 1.2 MB: the grid is what the memory holds (5 rows of at most
  # 16384 pixels: no cell row, at the smallest font size), not 5041 x 2427 cells.
  run=$OUT/glancer
  NO_PNG=1 FBEMU_MODE=65535x65535x32 FBEMU_SMEM_LEN=1200000 \
    dash_run "$run" after 3 -- "$SETSID" "$GLANCER"
  expect_hardened "$run" "${ORDERLY[@]}"
  grep -q -x "Display: 16384x5 pixels, Grid: 4096x0 chars" "$run/stdout" ||
    fail "display line: $(grep Display: "$run/stdout")"
  [ "$(cat "$run/peak_kb")" -lt 100000 ] || fail "peak resident memory $(cat "$run/peak_kb") kB"
  ticks=$(getconf CLK_TCK)
  [ "$(cat "$run/cpu_ticks")" -lt "$ticks" ] ||
    fail "$(cat "$run/cpu_ticks") ticks of CPU in about 3 s"
  ;;
dead_mount)
  # A FUSE filesystem whose server never answers, in a mount namespace of the test's own:
  # the first frame waits 1 s for it, then it is left out (one log line), the
  # largest real filesystem is shown, and the stop does not wait for the thread that stays
  # blocked in the kernel.
  if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ] || ! unshare -m true 2>/dev/null ||
    ! command -v python3 >/dev/null; then
    echo "SKIP: needs root, /dev/fuse, unshare -m and python3"
    exit 77
  fi
  machine_fs_line
  if [ -n "$MACHINE_FS_LINE" ]; then
    echo "SKIP: no real filesystem to show beside the dead one ($MACHINE_FS_LINE)"
    exit 77
  fi
  mnt=$OUT/mnt
  mkdir -p "$mnt"
  # LeakSanitizer's check at exit stops every thread with ptrace first, and a thread in
  # FUSE's killable wait never stops: in a sanitizer build the exit would hang there.
  [ -z "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
  run=$OUT/glancer
  dash_run "$run" after 3 -- unshare -m --propagation private sh -c '
    LD_PRELOAD= setsid python3 "$0" "$1" "$2" </dev/null >/dev/null 2>"$2.err" &
    i=0
    while [ ! -s "$2" ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i + 1)); done
    [ -s "$2" ] || exit 77
    shift 2
    exec "$@"' "$here/deadfs.py" "$mnt" "$OUT/server" "$SETSID" "$GLANCER"
  if [ ! -s "$OUT/server" ]; then
    [ "$(cat "$run/status")" = 77 ] && grep -q deadfs "$OUT/server.err" &&
      echo "SKIP: $(cat "$OUT/server.err")" && exit 77
    fail "the FUSE server did not start: $(cat "$OUT/server.err" 2>/dev/null)"
  fi
  server=$(cat "$OUT/server")
  alive=yes
  kill -0 "$server" 2>/dev/null || alive=no
  kill -s KILL "$server" 2>/dev/null
  [ "$alive" = yes ] || fail "the FUSE server was gone before the program stopped"
  expect_hardened "$run" "Starting glancer..." "Press Ctrl+C to exit" \
    "Left out mount $mnt: no answer to statvfs within 1000 ms (1 left out), asked again in 30 s" \
    "Received shutdown signal" "Stopping the dashboard..." "glancer exited cleanly"
  # Rows 18 and 19 (content rows 15 and 16): "Filesystem:" and the mount point shown.
  [ "$(row_ink "$run" 18)" != none ] && [ "$(row_ink "$run" 19)" != none ] ||
    fail "no filesystem rows"
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS: $CASE"
