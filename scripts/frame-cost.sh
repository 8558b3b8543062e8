#!/usr/bin/env bash
# What a dashboard costs the machine, measured on the real program, each figure against a
# reference measured in the same run:
#
#   scripts/frame-cost.sh [--short] [BUILD_DIR] [SECONDS]   (defaults: out/build, 60)
#
# ROUNDS (default 3) repeats sections 1, 2 and 6 and the benchmarks; each ratio is then given
# as min / median / max over the rounds. RUNS (default 5) is the number of starts in
# section 4. --short (CI) runs every section briefly (2 s, one round, one start, 0 and 100
# bind mounts, short benchmarks): it fails when the script or a program is broken, never
# on a figure.
#
# 1. CPU side by side for SECONDS: glancer on the emulated framebuffer (FBEMU_MODE, default
#    1920x1080x32); the floor loop (bench/floor_loop: one `uptime` run a second, each /proc
#    file once, statvfs of each mount); and btop in a 147 x 40 tmux window refreshing every
#    1000 ms, where btop and tmux are installed (apt-get install btop tmux). CPU time is
#    user + system of the process and of its waited-for children (/proc/PID/stat utime,
#    stime, cutime, cstime: glancer and the floor run `uptime` every second), read at the
#    end and scaled to a minute. glancer's memory: VmHWM and RssAnon at the end.
# 2. Growth with mounts: four glancers side by side for SECONDS, each in a private mount
#    namespace (unshare -m) with 0, 100, 500 and 2000 bind mounts of one directory of a real
#    filesystem (root only; otherwise skipped with a note).
# 3. The reader's own cost for a frame at 256 processors against 2 (bench/reader_bench, on
#    fixture trees).
# 4. Time to the first frame: glancer and salutor started RUNS times each on an emulated
#    framebuffer whose memory starts filled with 0x5A, from just before exec until the first
#    pixel of the image's last row is no longer 0x5A (a whole frame is written top to
#    bottom), read from outside through /proc/PID/fd every 0.2 ms; against the work the
#    first frame cannot do without, measured in the same run: a 100 ms sleep (glancer's
#    first CPU sample) and one `uptime` run.
# 5. Whole and steady frames on the fbdev and DRM displays against a memcpy of the screen
#    (bench/display_bench, 1920 x 1080); DRM over a driver that uploads on DIRTYFB (one
#    buffer, the DRM target's figure) and over one that scans out (two buffers, flipped).
#    The ratios the targets name are measured with their two sides taking turns in one
#    benchmark (BM_Pair*), so that both see the same load of the machine; separate
#    benchmarks a second apart moved by more than the targets' margins. Also the same frame
#    written again (BM_UnchangedFrame), the least any steady frame costs.
# 6. Two screens against one, side by side for SECONDS: glancer on one emulated framebuffer
#    (FBEMU_PATHS=/dev/fb0) and glancer on two (/dev/fb0,/dev/fb1: each path is a device of
#    its own with its own memory), both at FBEMU_MODE. Counted from once both have drawn
#    their first frames: the CPU time of every thread (/proc/PID/task/*/schedstat, in
#    nanoseconds: a glancer's few milliseconds a minute are a handful of clock ticks) and
#    of its waited-for `uptime` runs (cutime + cstime, in ticks). The ratio two / one per
#    round and its spread, and the same of the threads alone (no ticks in it).
#
# Needs python3.
set -euo pipefail
short=0
if [ "${1:-}" = --short ]; then
  short=1
  shift
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/out/build}" && pwd -P)
seconds=${2:-60}
rounds=${ROUNDS:-3}
runs=${RUNS:-5}
mounts=(0 100 500 2000)
bench_args=(--benchmark_repetitions=5)
if [ "$short" = 1 ]; then
  seconds=2 rounds=1 runs=1 mounts=(0 100)
  bench_args=(--benchmark_min_time=0.01 --benchmark_repetitions=1)
fi
mode=${FBEMU_MODE:-1920x1080x32}
glancer=$build/programs/glancer
salutor=$build/programs/salutor
fbemu=$build/tools/fbemu/libfbemu.so
floor=$build/bench/floor_loop
for f in "$glancer" "$salutor" "$fbemu" "$floor" "$build/bench/reader_bench" \
  "$build/bench/display_bench"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
have_btop=1
command -v btop >/dev/null && command -v tmux >/dev/null || have_btop=0

work=$(mktemp -d)
socket=framecost-$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  tmux -L "$socket" kill-server 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
# CPU seconds of a process and its waited-for children: fields 14 to 17 of its stat line
# (counted after the command name, which may hold spaces).
cpu_seconds() {
  awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13 + $14 + $15) / t }' \
    "/proc/$1/stat"
}
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
per_minute() { awk -v c="$1" -v s="$seconds" 'BEGIN { printf "%.3f", c * 60 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
alive() {
  kill -0 "$1" 2>/dev/null || {
    echo "$2 ended early" >&2
    cat "$work"/*.err >&2 2>/dev/null || true
    exit 1
  }
}
# min / median / max of the numbers on standard input.
spread() {
  grep -E '^[0-9.]+$' | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %.3f, median %.3f, max %.3f (%d rounds)", v[1], m, v[NR], NR }'
}
start_glancer() {
  FBEMU_MODE=$mode LD_PRELOAD=$fbemu "$glancer" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  echo $!
}

echo "== 1. CPU side by side, $rounds x $seconds s (glancer on $mode; the floor loop;" \
  "btop 147x40, update_ms 1000)"
[ "$have_btop" = 1 ] || echo "btop: not installed (apt-get install btop tmux), left out"
mkdir -p "$work/home/.config/btop"
printf 'update_ms = 1000\n' >"$work/home/.config/btop/btop.conf"
: >"$work/r_floor"
: >"$work/r_btop"
for round in $(seq 1 "$rounds"); do
  g=$(start_glancer glancer)
  "$floor" >/dev/null 2>"$work/floor.err" &
  f=$!
  pids+=("$f")
  b=
  if [ "$have_btop" = 1 ]; then
    tmux -L "$socket" new-session -d -s btop -x 147 -y 40 \
      "exec env HOME=$work/home TERM=xterm-256color btop --utf-force"
    b=$(tmux -L "$socket" display-message -p -t btop '#{pane_pid}')
  fi
  sleep "$seconds"
  alive "$g" glancer
  alive "$f" "the floor loop"
  gc=$(per_minute "$(cpu_seconds "$g")")
  fc=$(per_minute "$(cpu_seconds "$f")")
  read -r gu gs gcu gcs < <(awk -v t="$ticks" -v s="$seconds" \
    '{ sub(/^.*\) /, ""); printf "%.3f %.3f %.3f %.3f\n", $12/t*60/s, $13/t*60/s, $14/t*60/s, $15/t*60/s }' \
    "/proc/$g/stat")
  hwm=$(status_kb "$g" VmHWM)
  anon=$(status_kb "$g" RssAnon)
  line="round $round: glancer $gc s/min (itself $gu + $gs, its uptime runs $gcu + $gcs), floor $fc"
  ratio "$gc" "$fc" >>"$work/r_floor"
  echo >>"$work/r_floor"
  if [ -n "$b" ]; then
    alive "$b" btop
    bc=$(per_minute "$(cpu_seconds "$b")")
    line="$line, btop $bc"
    ratio "$gc" "$bc" >>"$work/r_btop"
    echo >>"$work/r_btop"
    tmux -L "$socket" kill-server 2>/dev/null || true
  fi
  kill -TERM "$g" "$f"
  wait "$g" "$f" 2>/dev/null || true
  echo "$line; glancer VmHWM $hwm kB, RssAnon $anon kB"
done
echo "glancer / floor: $(grep . "$work/r_floor" | spread) (target: at most 1.15)"
[ "$have_btop" = 1 ] && echo "glancer / btop:  $(grep . "$work/r_btop" | spread) (target: at most 0.4)"

echo
echo "== 2. Growth with mounts: glancers side by side for $seconds s with ${mounts[*]} bind mounts"
if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: needs root for private mount namespaces (unshare -m)"
else
  # The bound directory lies on the build's own filesystem: a real one, not tmpfs.
  src=$build/frame-cost-bind-source
  mkdir -p "$src"
  for round in $(seq 1 "$rounds"); do
    declare -A gp=()
    for n in "${mounts[@]}"; do
      dir=$work/binds$n
      mkdir -p "$dir"
      # The shell makes the mounts, then becomes glancer (unshare without --fork execs).
      FBEMU_MODE=$mode LD_PRELOAD= unshare -m --propagation private sh -c '
        n=$1 src=$2 dir=$3; shift 3
        i=0
        while [ "$i" -lt "$n" ]; do
          mkdir -p "$dir/m$i" && mount --bind "$src" "$dir/m$i" || exit 1
          i=$((i + 1))
        done
        exec env LD_PRELOAD="$1" "$2"' sh "$n" "$src" "$dir" "$fbemu" "$glancer" \
        >"$work/g$n.out" 2>"$work/g$n.err" &
      gp[$n]=$!
      pids+=($!)
    done
    # Each glancer starts counting once its mounts are made.
    for n in "${mounts[@]}"; do
      for _ in $(seq 1 600); do
        [ "$(readlink "/proc/${gp[$n]}/exe" 2>/dev/null)" = "$glancer" ] && break
        alive "${gp[$n]}" "glancer with $n mounts"
        sleep 0.05
      done
      echo "$(cpu_seconds "${gp[$n]}")" >"$work/c0_$n"
    done
    sleep "$seconds"
    line="round $round:"
    for n in "${mounts[@]}"; do
      alive "${gp[$n]}" "glancer with $n mounts"
      c=$(awk -v a="$(cpu_seconds "${gp[$n]}")" -v b="$(cat "$work/c0_$n")" 'BEGIN { print a - b }')
      echo "$(per_minute "$c")" >"$work/m_$n"
      line="$line $n mounts $(cat "$work/m_$n") s/min,"
    done
    for n in "${mounts[@]}"; do kill -TERM "${gp[$n]}"; done
    wait "${gp[@]}" 2>/dev/null || true
    last=${mounts[-1]}
    ratio "$(cat "$work/m_$last")" "$(cat "$work/m_0")" >>"$work/r_mounts"
    echo >>"$work/r_mounts"
    echo "${line%,}"
    unset gp
  done
  echo "${mounts[-1]} mounts / none: $(grep . "$work/r_mounts" | spread) (target: at most 1.2)"
fi

echo
echo "== 3. The reader's frame at 256 processors against 2 (fixture trees)"
"$build/bench/reader_bench" "${bench_args[@]}" >"$work/reader.txt" 2>&1 ||
  { cat "$work/reader.txt" >&2; exit 1; }
sed -n '/^A frame at 256/,$p' "$work/reader.txt"

echo
echo "== 4. Time from exec to the first whole frame on the device ($mode, $runs runs each)"
python3 - "$mode" "$runs" "$fbemu" "$glancer" "$salutor" <<'EOF'
import os, statistics, subprocess, sys, time

mode, runs, fbemu = sys.argv[1], int(sys.argv[2]), sys.argv[3]
w, h, *d = map(int, mode.split("x"))
bpp = (d[0] if d else 32) // 8
FILL = 0x5A

def device_fd(pid):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("/memfd:fbemu"):
                return f"/proc/{pid}/fd/{fd}"
        except OSError:
            pass
    return None

def first_frame(program):
    env = dict(os.environ, FBEMU_MODE=mode, FBEMU_FILL=str(FILL), LD_PRELOAD=fbemu)
    start = time.monotonic()
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        path, fd, filled = None, None, False
        # The cell height is 27 (glancer) or 24 (salutor): the last row the image covers.
        rows = h // 27 * 27 if program.endswith("glancer") else h // 24 * 24
        offset = (rows - 1) * w * bpp
        while time.monotonic() - start < 10:
            if fd is None:
                path = device_fd(p.pid)
                if path:
                    fd = os.open(path, os.O_RDONLY)
            if fd is not None:
                b = os.pread(fd, bpp, offset)
                # The memory reads as zero until the emulator has filled it.
                if len(b) == bpp and all(x == FILL for x in b):
                    filled = True
                elif filled and len(b) == bpp:
                    return time.monotonic() - start
            time.sleep(0.0002)
        return None
    finally:
        if fd is not None:
            os.close(fd)
        p.terminate()
        p.wait()

def unavoidable():
    start = time.monotonic()
    time.sleep(0.1)
    subprocess.run(["uptime"], stdout=subprocess.PIPE, check=False)
    return time.monotonic() - start

medians = {}
for program in sys.argv[4:]:
    times = [first_frame(program) for _ in range(runs)]
    ok = [t * 1000 for t in times if t is not None]
    name = os.path.basename(program)
    if not ok:
        sys.exit(f"{name}: no frame within 10 s")
    medians[name] = statistics.median(ok)
    print(f"{name:8} first frame after {medians[name]:6.1f} ms median "
          f"(min {min(ok):.1f}, max {max(ok):.1f}, {len(ok)} of {runs} runs)")
base = [unavoidable() * 1000 for _ in range(runs)]
ref = statistics.median(base)
print(f"100 ms sleep + one uptime run: {ref:.1f} ms median (min {min(base):.1f}, max {max(base):.1f})")
print(f"glancer / that: {medians['glancer'] / ref:.3f} (target: at most 1.3)")
EOF

echo
echo "== 5. Display frames at 1920 x 1080 against a memcpy of the screen"
"$build/bench/display_bench" --benchmark_filter='1920x1080x32' "${bench_args[@]}" \
  >"$work/display.txt" 2>&1 || { cat "$work/display.txt" >&2; exit 1; }
sed -n '/^Time relative/,/^  [0-9]*x.*[0-9]x16/p' "$work/display.txt" | grep -v 'x16 ' |
  grep -E 'Memcpy of|Frame/1920|taking turns' || { cat "$work/display.txt" >&2; exit 1; }
# The DRM target's ratio is the pair's (both sides taking turns), not two benchmarks run
# apart, whose times move with the machine's load by more than the target's margin.
grep -q 'DRM whole frame / fbdev whole frame, taking turns' "$work/display.txt" ||
  { echo "no DRM pair figure" >&2; cat "$work/display.txt" >&2; exit 1; }

echo
echo "== 6. Two screens against one, $rounds x $seconds s (glancer on $mode: one emulated" \
  "framebuffer, and two)"
# CPU seconds of every thread of a process (nanoseconds, from the scheduler), then the
# same plus its waited-for children's (clock ticks).
fine_cpu_seconds() {
  local ns=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    read -r run _ 2>/dev/null <"$t" && ns=$((ns + run))
  done
  awk -v ns="$ns" -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.6f %.6f\n", ns / 1e9, ns / 1e9 + ($14 + $15) / t }' \
    "/proc/$1/stat"
}
# Waits until the glancer logging into ERR has logged its start lines and as many
# "Drawing on" lines as SCREENS (or a few seconds have gone by without them).
wait_screens() {
  local pid=$1 err=$2 screens=$3
  for _ in $(seq 1 200); do
    alive "$pid" glancer
    grep -q 'Press Ctrl+C to exit' "$err" &&
      [ "$(grep -c 'Drawing on ' "$err")" -ge "$screens" ] && return 0
    sleep 0.05
  done
}
: >"$work/r_two"
: >"$work/r_two_threads"
for round in $(seq 1 "$rounds"); do
  FBEMU_MODE=$mode FBEMU_PATHS=/dev/fb0 LD_PRELOAD=$fbemu "$glancer" \
    >"$work/one.out" 2>"$work/one.err" &
  one=$!
  pids+=("$one")
  FBEMU_MODE=$mode FBEMU_PATHS=/dev/fb0,/dev/fb1 LD_PRELOAD=$fbemu "$glancer" \
    >"$work/two.out" 2>"$work/two.err" &
  two=$!
  pids+=("$two")
  wait_screens "$one" "$work/one.err" 1
  wait_screens "$two" "$work/two.err" 2
  # The first frames are drawn a moment after the start lines.
  sleep 2
  read -r o1 c1 < <(fine_cpu_seconds "$one")
  read -r o2 c2 < <(fine_cpu_seconds "$two")
  sleep "$seconds"
  alive "$one" "glancer on one screen"
  alive "$two" "glancer on two screens"
  read -r e1 f1 < <(fine_cpu_seconds "$one")
  read -r e2 f2 < <(fine_cpu_seconds "$two")
  d1=$(awk -v a="$f1" -v b="$c1" 'BEGIN { printf "%.6f", a - b }')
  d2=$(awk -v a="$f2" -v b="$c2" 'BEGIN { printf "%.6f", a - b }')
  t1=$(awk -v a="$e1" -v b="$o1" 'BEGIN { printf "%.6f", a - b }')
  t2=$(awk -v a="$e2" -v b="$o2" 'BEGIN { printf "%.6f", a - b }')
  kill -TERM "$one" "$two"
  wait "$one" "$two" 2>/dev/null || true
  drawn=$(grep -c 'Drawing on ' "$work/two.err" || true)
  ratio "$d2" "$d1" >>"$work/r_two"
  echo >>"$work/r_two"
  ratio "$t2" "$t1" >>"$work/r_two_threads"
  echo >>"$work/r_two_threads"
  echo "round $round: one screen $(per_minute "$d1") s/min (its threads $(per_minute "$t1")), two" \
    "$(per_minute "$d2") s/min (its threads $(per_minute "$t2")); drew on $drawn screens"
  [ "$drawn" -ge 2 ] || echo "note: the run on two framebuffers drew on $drawn screens"
done
echo "two screens / one: $(grep . "$work/r_two" | spread) (target: at most 1.3)"
echo "  the threads alone: $(grep . "$work/r_two_threads" | spread)"
