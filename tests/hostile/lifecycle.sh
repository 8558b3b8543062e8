#!/usr/bin/env bash
# Whole-program tests of how the programs start and end when the process they are given is
# hostile: stop and death signals of every kind, a parent that leaves SIGCHLD ignored,
# closed or blocked standard descriptors, and signal set-up or thread creation that fails.
# Every case runs glancer on the emulated framebuffer and console and checks the exit
# status, the log lines, the mode the console was left in, the time from the signal to the
# exit (at most 3 s), that nothing of the program's is left (no process of its session, no
# descriptor of its standard files) and, where it matters, the picture.
#
# usage: lifecycle.sh BUILD_DIR FAULT_SHIM CASE
#
# A case is one block in the table below that sets what differs from the defaults, then
# calls run_case; tests.cmake lists the case names.
set -u
BIN=$1
SHIM=$2
CASE=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
. "$here/../soak/proc.sh"
GLANCER=$BIN/programs/glancer
SETSID=$(command -v setsid) || fail "no setsid"
RUN=$BIN/hostile/lifecycle/$CASE
export TZ=UTC
rm -rf "$RUN"
mkdir -p "$RUN/bin"

# ---- what a case may set ----
STDIN=/dev/null         # a path, or "closed"
STDOUT=$RUN/stdout      # a path, "closed", or "noreader:FIFO" (its reader gone at the start)
STDERR=$RUN/stderr
ENV=()                  # more variables for the program, NAME=VALUE
WRAPPER=()              # a command that starts setsid and the program (env --ignore-...)
SIGNAL=TERM             # sent once the dashboard runs; "none": the program ends alone
STATUS=0                # expected exit status
LOG=(std)               # expected log lines; "std" is the orderly stop; "-": not checked
CONSOLE=0               # the console's last mode: 0 (text), or "never" (never switched)
RUN_SECONDS=1.5         # how long the dashboard runs before the signal

# The orderly stop's log lines.
STD_LOG=("$(drawing_line 1280x720x32)" "Starting glancer..." "Press Ctrl+C to exit"
  "Received shutdown signal" "Stopping the dashboard..." "glancer exited cleanly")
# The start lines only: the program died by the signal.
START_LOG=("$(drawing_line 1280x720x32)" "Starting glancer..." "Press Ctrl+C to exit")

# A search path with stand-ins for the commands, so the header's texts are known.
printf '#!/bin/sh\ncase $1 in -s) echo Linux ;; -n) echo host ;; -r) echo 6.1.0 ;; -m) echo x86_64 ;; *) exit 1 ;; esac\n' >"$RUN/bin/uname"
printf '#!/bin/sh\necho "Debian 12"\n' >"$RUN/bin/lsb_release"
printf '#!/bin/sh\necho " 10:00:00 up 1 day"\n' >"$RUN/bin/uptime"
chmod +x "$RUN/bin"/*

# redirect FD HOW: sets up one descriptor as HOW says (closed, noreader:FIFO, ...) inside the
# launching subshell.
redirect() {
  case $2 in
  closed) eval "exec $1>&-" ;;
  noreader:*)
    # Opened for writing while a reader exists, then the reader closed.
    exec 5<>"${2#noreader:}"
    eval "exec $1>\"\${2#noreader:}\""
    exec 5<&-
    ;;
  *) if [ "$1" = 0 ]; then exec 0<"$2"; else eval "exec $1>\"\$2\""; fi ;;
  esac
}

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Processes other than this script and the FIFO's holder that hold a descriptor on PATH.
holders() {
  find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null | cut -d/ -f3 |
    grep -v -x -e "$$" -e "${HOLDER:-none}" | sort -u
}

# Starts the program as the case describes; sets PID.
launch() {
  (
    redirect 0 "$STDIN"
    redirect 1 "$STDOUT"
    redirect 2 "$STDERR"
    exec env PATH="$RUN/bin:$PATH" FBEMU_MODE=1280x720x32 FBEMU_PNG="$RUN/screen.png" \
      FBEMU_CONSOLE="$RUN/console" LD_PRELOAD="$BIN/tools/fbemu/libfbemu.so" "${ENV[@]}" \
      "${WRAPPER[@]}" "$SETSID" "$GLANCER"
  ) &
  PID=$!
}

# The console's last mode, or "never".
console_mode() {
  local last
  last=$(grep '^KDSETMODE ' "$RUN/console" 2>/dev/null | tail -1)
  echo "${last#KDSETMODE }" | sed 's/^$/never/'
}

# Runs the case and checks what every case checks.
run_case() {
  local i status=0 start stop_ms
  launch
  if [ "$SIGNAL" != none ]; then
    # Running: the console switched to graphics, then a few frames.
    for i in $(seq 1 400); do
      grep -q '^KDSETMODE 1' "$RUN/console" 2>/dev/null && break
      kill -0 "$PID" 2>/dev/null || break
      sleep 0.025
    done
    grep -q '^KDSETMODE 1' "$RUN/console" 2>/dev/null || fail "the console never switched to graphics"
    sleep "$RUN_SECONDS"
    running_checks
    kill -s "$SIGNAL" "$PID"
  fi
  start=$(now_ms)
  for i in $(seq 1 400); do
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.025
  done
  if kill -0 "$PID" 2>/dev/null; then
    kill -s KILL "$PID"
    wait "$PID"
    fail "still running 10 s after $([ "$SIGNAL" = none ] && echo the start || echo "SIG$SIGNAL")"
  fi
  { wait "$PID"; } 2>/dev/null || status=$?
  stop_ms=$(($(now_ms) - start))
  echo "$stop_ms" >"$RUN/stop_ms"
  [ "$stop_ms" -le 3000 ] || fail "the exit came $stop_ms ms after SIG$SIGNAL"
  [ "$status" = "$STATUS" ] || fail "exit status $status, expected $STATUS; stderr: $(cat "$RUN/stderr" 2>/dev/null)"
  [ "$(console_mode)" = "$CONSOLE" ] ||
    fail "console left in mode $(console_mode), expected $CONSOLE: $(cat "$RUN/console" 2>/dev/null)"
  case ${LOG[0]} in
  -) ;;
  std) expect_log "$RUN" "${STD_LOG[@]}" ;;
  *) expect_log "$RUN" "${LOG[@]}" ;;
  esac
  for i in $(seq 1 40); do
    session_members "$PID" >"$RUN/left"
    [ -s "$RUN/left" ] || break
    sleep 0.05
  done
  [ ! -s "$RUN/left" ] || fail "processes left after the exit: $(cat "$RUN/left")"
  local f
  for f in "$RUN/stdout" "$RUN/stderr" "$RUN/fifo"; do
    [ -e "$f" ] || continue
    [ -z "$(holders "$f")" ] || fail "descriptors of $f left in $(holders "$f")"
  done
}

# Checks a case makes while the dashboard runs; the default checks nothing.
running_checks() { :; }

# A FIFO that a process of this script holds open for reading and writing (a reader that
# never reads), filled up, so that a write to it blocks.
HOLDER=
trap '[ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null' EXIT
full_fifo() {
  mkfifo "$RUN/fifo"
  sleep 600 <>"$RUN/fifo" &
  HOLDER=$!
  timeout 0.5 sh -c 'while :; do printf "%01024d" 0; done' >"$RUN/fifo" 2>/dev/null
}

# The dashboard was drawn: the header's first row on the left and the rule below it.
expect_dashboard() {
  [ -s "$RUN/screen.png" ] || fail "no picture"
  [ "$(png "$RUN/screen.png" bbox 000000 0 0 300 27)" != none ] || fail "row 0 is blank"
  expect_png "$RUN" "count 4d4d4d 0 $((2 * 27 + 13)) 637 13 >= 637"
}

# What is drawn on screen row ROW below its top few pixels ("X Y W H"), or none.
row_ink_at() { png "$RUN/screen.png" bbox 000000 0 $(($1 * 27 + 6)) 640 21; }

# ---- the cases ----
case $CASE in
sighup | sigquit)
  # A terminal hang-up and Ctrl+\ stop the program in order, as SIGTERM does.
  SIGNAL=${CASE#sig}
  SIGNAL=${SIGNAL^^}
  run_case
  expect_dashboard
  ;;
death_*)
  # Signals whose default action ends the process: the console is restored first, and the
  # process still ends by the signal. USR2 is the case with the emulator holding USR1 for
  # its screen dumps; USR1 is the one without.
  SIGNAL=${CASE#death_}
  SIGNAL=${SIGNAL^^}
  [ "$SIGNAL" = USR1 ] && ENV=(FBEMU_SIGNAL=none)
  STATUS=$((128 + $(kill -l "$SIGNAL")))
  LOG=("${START_LOG[@]}")
  run_case
  ;;
sigpipe_stdout)
  # Standard output a pipe whose reader went away before the program wrote to it: its
  # lines fail with EPIPE; the program runs on and stops in order.
  mkfifo "$RUN/fifo"
  STDOUT=noreader:$RUN/fifo
  run_case
  expect_dashboard
  ;;
sigchld_ignored)
  # A parent that leaves SIGCHLD ignored across exec: the commands' exits are still
  # waited for, so the header shows their texts (row 1 is uptime's).
  WRAPPER=(env --ignore-signal=CHLD)
  run_case
  expect_dashboard
  [ "$(row_ink_at 1)" != none ] || fail "row 1 (uptime) is blank"
  ;;
std_closed)
  # All three standard descriptors closed: they are reopened on /dev/null, so the
  # framebuffer cannot take one of them and the log lines go nowhere.
  STDIN=closed
  STDOUT=closed
  STDERR=closed
  LOG=(-)
  running_checks() {
    local fd
    for fd in 0 1 2; do
      [ "$(readlink "/proc/$PID/fd/$fd")" = /dev/null ] ||
        fail "descriptor $fd is $(readlink "/proc/$PID/fd/$fd"), expected /dev/null"
    done
  }
  run_case
  expect_dashboard
  ;;
stdout_full)
  # Standard output a pipe that nobody reads, full before the start: its lines are
  # dropped, the rest goes on as usual.
  full_fifo
  STDOUT=$RUN/fifo
  run_case
  expect_dashboard
  ;;
stderr_full)
  # The same on standard error: every log line is dropped; the stop still takes no time.
  full_fifo
  STDERR=$RUN/fifo
  LOG=(-)
  running_checks() {
    # O_NONBLOCK (04000) stays off the pipe: its flags are shared with this script.
    local flags
    flags=$(awk '/^flags:/ {print $2}' "/proc/$PID/fdinfo/2")
    [ $((8#$flags & 04000)) = 0 ] || fail "standard error was made non-blocking (flags $flags)"
  }
  run_case
  expect_dashboard
  # Nothing got into the pipe beyond what filled it.
  timeout 0.5 cat "$RUN/fifo" | tr -d 0 >"$RUN/stderr_text"
  [ ! -s "$RUN/stderr_text" ] || fail "text went into the full pipe: $(head -c 200 "$RUN/stderr_text")"
  ;;
signalfd_fails | eventfd_fails)
  # Without its signalfd (or the eventfd that ends its thread) the program could never be
  # stopped in order: a fatal start-up error, with the console as it was.
  SIGNAL=none
  STATUS=1
  CONSOLE=never
  if [ "$CASE" = signalfd_fails ]; then
    ENV=(LD_PRELOAD="$BIN/tools/fbemu/libfbemu.so:$SHIM" FAULT_SIGNALFD=1)
    LOG=("Failed to set up shutdown signals: creating the signalfd: Too many open files")
  else
    ENV=(LD_PRELOAD="$BIN/tools/fbemu/libfbemu.so:$SHIM" FAULT_EVENTFD=1)
    LOG=("Failed to set up shutdown signals: creating the eventfd: Too many open files")
  fi
  run_case
  ;;
thread_fails_signals | thread_fails_frames)
  # The Nth thread the process starts cannot be created: 1 is the signal thread, 2 the
  # header's lsb_release run, 3 the emulator's own, 4 the display supervisor's, 5 the
  # dashboard's frame thread.
  SIGNAL=none
  case $CASE in
  thread_fails_signals)
    n=1 STATUS=1 CONSOLE=never
    LOG=("Failed to set up shutdown signals: starting the signal thread: Resource temporarily unavailable")
    ;;
  thread_fails_frames)
    n=5 STATUS=1
    LOG=("${START_LOG[@]}" "Failed to start the dashboard: starting the frame thread: Resource temporarily unavailable")
    ;;
  esac
  ENV=(LD_PRELOAD="$BIN/tools/fbemu/libfbemu.so:$SHIM" FAULT_THREAD=$n)
  run_case
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS $CASE ($(cat "$RUN/stop_ms") ms to the exit)"
