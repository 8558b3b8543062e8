#!/usr/bin/env bash
# What a dashboard costs the machine, measured on the real program:
#
#   scripts/frame-cost.sh [BUILD_DIR] [SECONDS]      (defaults: out/build, 60)
#
# 1. CPU and memory: glancer on the emulated framebuffer (FBEMU_MODE, default
#    1920x1080x32) and btop in a 147 x 40 tmux window refreshing every 1000 ms, started
#    together and run side by side for SECONDS. CPU time is user + system of the process
#    and of its waited-for children (/proc/PID/stat utime, stime, cutime, cstime: glancer
#    runs `uptime` every frame), read at the end of the run and scaled to a minute. Memory
#    is VmHWM (peak resident) and RssAnon (anonymous resident) from /proc/PID/status at
#    the end; the emulated device memory is a shared memfd, so it is not anonymous.
# 2. Time to the first frame: glancer and salutor started RUNS times each (default 5) on
#    an emulated framebuffer whose memory starts filled with 0x5A. The time is from just
#    before exec until the first pixel of the image's last row is no longer 0x5A: a whole
#    frame is written top to bottom, so by then the first frame is on the device. The
#    memory is read from outside through /proc/PID/fd (nothing is added to the programs);
#    it is polled every 0.2 ms. glancer's first frame waits for its 100 ms CPU sample.
#
# Needs btop and tmux (apt-get install btop tmux) and python3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/out/build}" && pwd)
seconds=${2:-60}
runs=${RUNS:-5}
mode=${FBEMU_MODE:-1920x1080x32}
glancer=$build/programs/glancer
salutor=$build/programs/salutor
fbemu=$build/tools/fbemu/libfbemu.so
for f in "$glancer" "$salutor" "$fbemu"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
command -v btop >/dev/null && command -v tmux >/dev/null || {
  echo "needs btop and tmux: apt-get install btop tmux" >&2
  exit 1
}

work=$(mktemp -d)
socket=framecost-$$
glancer_pid=
cleanup() {
  [ -n "$glancer_pid" ] && kill -TERM "$glancer_pid" 2>/dev/null || true
  tmux -L "$socket" kill-server 2>/dev/null || true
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

echo "== CPU and memory over $seconds s (glancer on $mode; btop 147x40, update_ms 1000)"
mkdir -p "$work/home/.config/btop"
printf 'update_ms = 1000\n' >"$work/home/.config/btop/btop.conf"

FBEMU_MODE=$mode LD_PRELOAD=$fbemu "$glancer" >"$work/glancer.out" 2>"$work/glancer.err" &
glancer_pid=$!
tmux -L "$socket" new-session -d -s btop -x 147 -y 40 \
  "exec env HOME=$work/home TERM=xterm-256color btop --utf-force"
btop_pid=$(tmux -L "$socket" display-message -p -t btop '#{pane_pid}')
tmux_pid=$(tmux -L "$socket" display-message -p -t btop '#{pid}')
sleep "$seconds"

for p in $glancer_pid $btop_pid; do
  kill -0 "$p" 2>/dev/null || { echo "process $p ended early" >&2; cat "$work/glancer.err" >&2; exit 1; }
done
g_cpu=$(cpu_seconds "$glancer_pid")
b_cpu=$(cpu_seconds "$btop_pid")
t_cpu=$(cpu_seconds "$tmux_pid")
g_hwm=$(status_kb "$glancer_pid" VmHWM)
g_anon=$(status_kb "$glancer_pid" RssAnon)
b_hwm=$(status_kb "$btop_pid" VmHWM)
b_anon=$(status_kb "$btop_pid" RssAnon)
read -r g_user g_sys g_cuser g_csys < <(awk -v t="$ticks" \
  '{ sub(/^.*\) /, ""); printf "%.3f %.3f %.3f %.3f\n", $12 / t, $13 / t, $14 / t, $15 / t }' \
  "/proc/$glancer_pid/stat")
kill -TERM "$glancer_pid"
wait "$glancer_pid" || true
glancer_pid=
tmux -L "$socket" kill-server 2>/dev/null || true

frame_bytes=$(python3 -c "w, h, *d = map(int, '$mode'.split('x')); print(w * h * (d[0] if d else 32) // 8)")
awk -v s="$seconds" -v g="$g_cpu" -v b="$b_cpu" -v gh="$g_hwm" -v ga="$g_anon" \
  -v bh="$b_hwm" -v ba="$b_anon" -v fb="$frame_bytes" -v tc="$t_cpu" \
  -v gu="$g_user" -v gs="$g_sys" -v gcu="$g_cuser" -v gcs="$g_csys" 'BEGIN {
  gm = g * 60 / s; bm = b * 60 / s
  printf "glancer  CPU %6.3f s per minute (itself %.3f user + %.3f system, its uptime runs %.3f + %.3f)\n", gm, gu * 60 / s, gs * 60 / s, gcu * 60 / s, gcs * 60 / s
  printf "btop     CPU %6.3f s per minute (not counted: its terminal, the tmux server, %.3f)\n", bm, tc * 60 / s
  printf "ratio    glancer / btop = %.3f (target: at most 0.5)\n", gm / bm
  limit = fb / 1024 + 8 * 1024
  printf "glancer  VmHWM %d kB, RssAnon %d kB (target: at most one frame + 8 MiB = %d kB)\n", gh, ga, limit
  printf "btop     VmHWM %d kB, RssAnon %d kB\n", bh, ba
}'

echo
echo "== Time from exec to the first whole frame on the device ($mode, $runs runs each)"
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

for program in sys.argv[4:]:
    times = [first_frame(program) for _ in range(runs)]
    ok = [t * 1000 for t in times if t is not None]
    name = os.path.basename(program)
    if not ok:
        print(f"{name:8} no frame within 10 s")
        continue
    print(f"{name:8} first frame after {statistics.median(ok):6.1f} ms median "
          f"(min {min(ok):.1f}, max {max(ok):.1f}, {len(ok)} of {runs} runs)")
EOF
