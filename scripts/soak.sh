#!/usr/bin/env bash
# Soak: glancer on the emulated framebuffer at its own rate, and fbdash-soak (the frame loop
# driving a 200-frames-per-second screen below the system header, which runs `uptime` for
# every frame, on an in-memory framebuffer), side by side for a while, watching each one's
# resident memory, descriptors, threads and children.
#   scripts/soak.sh [SECONDS [FIRST]]     default 600 s; memory is compared from FIRST
#                                         (default 60 s) to the end
# Passes when, for both programs: resident memory grows by less than 1 MB from FIRST to the
# end; descriptors and threads stay as they were once started; no child stays a zombie; the
# stop by SIGTERM exits with status 0 and leaves no process of the program's session; and
# fbdash-soak keeps drawing, at no less than half its frame rate (a frame costs about 4 ms
# of processor time here, most of it starting `uptime`, so a slow machine gets fewer than
# 200). Samples go to out/soak/<name>.samples.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-600}
first=${2:-60}
out=${FBDASH_BUILD_ROOT:-$top/out}
build=$out/build
work=$out/soak
fps=200
limit_kb=1024
. "$top/tests/soak/proc.sh"

rm -rf "$work"
mkdir -p "$work"
[ -x "$build/programs/glancer" ] && [ -x "$build/tools/soak/fbdash-soak" ] ||
  "$top/scripts/build.sh" "$build" >"$work/build.log"
ninja -C "$build" glancer fbdash-soak fbemu >>"$work/build.log" ||
  { cat "$work/build.log"; exit 1; }
interval=10
[ "$duration" -le 180 ] && interval=5

# Each program leads a session of its own, so that whatever it starts can be found after
# it is gone. (A background job of a script is no group leader, so setsid does not fork.)
FBEMU_MODE=1920x1080x32 FBEMU_PNG=$work/glancer.png LD_PRELOAD=$build/tools/fbemu/libfbemu.so \
  setsid "$build/programs/glancer" </dev/null >"$work/glancer.stdout" 2>"$work/glancer.stderr" &
glancer=$!
setsid "$build/tools/soak/fbdash-soak" --fps "$fps" </dev/null >"$work/fbdash-soak.stdout" \
  2>"$work/fbdash-soak.stderr" &
soak=$!
names=(glancer fbdash-soak)
pids=("$glancer" "$soak")
echo "== soak: glancer (pid $glancer) and fbdash-soak (pid $soak, $fps fps) for $duration s"

declare -A ref_fds ref_threads rss_first rss_last problems
for n in "${names[@]}"; do problems[$n]=""; done
start=${EPOCHREALTIME/./}
elapsed() { echo $(((${EPOCHREALTIME/./} - start) / 1000000)); }

sample() {
  local n=$1 pid=$2 t=$3 rss fds threads zombies
  rss=$(proc_rss_kb "$pid")
  if [ -z "$rss" ]; then
    problems[$n]+=" ended early at ${t} s;"
    return
  fi
  threads=$(proc_threads "$pid")
  fds=$(proc_fds_settled "$pid" "${ref_fds[$n]:-}")
  zombies=$(proc_lasting_zombies "$pid" | tr '\n' ' ')
  echo "$t $rss $fds $threads ${zombies:-none}" >>"$work/$n.samples"
  if [ -z "${ref_fds[$n]:-}" ]; then
    ref_fds[$n]=$fds
    ref_threads[$n]=$threads
  fi
  [ "$fds" = "${ref_fds[$n]}" ] || problems[$n]+=" $fds descriptors at $t s (${ref_fds[$n]} at first);"
  [ "$threads" = "${ref_threads[$n]}" ] ||
    problems[$n]+=" $threads threads at $t s (${ref_threads[$n]} at first);"
  [ -z "$zombies" ] || problems[$n]+=" zombie children $zombies at $t s;"
  [ -z "${rss_first[$n]:-}" ] && [ "$t" -ge "$first" ] && rss_first[$n]=$rss
  rss_last[$n]=$rss
}

for n in "${names[@]}"; do echo "# seconds rss_kb descriptors threads zombies" >"$work/$n.samples"; done
next=$interval
while :; do
  now=$(elapsed)
  if [ "$now" -lt "$next" ]; then
    sleep 0.2
    continue
  fi
  [ "$now" -ge "$duration" ] && now=$duration
  for i in 0 1; do sample "${names[$i]}" "${pids[$i]}" "$now"; done
  [ "$now" -ge "$duration" ] && break
  next=$((next + interval))
  # Always a sample at FIRST and at the end.
  [ "$next" -gt "$first" ] && [ "$now" -lt "$first" ] && next=$first
  [ "$next" -gt "$duration" ] && next=$duration
done

status=0
for i in 0 1; do
  n=${names[$i]} pid=${pids[$i]}
  kill -TERM "$pid" 2>/dev/null || true
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || problems[$n]+=" exit status $rc after SIGTERM;"
  sleep 0.2
  left=$(session_members "$pid" | tr '\n' ' ')
  [ -z "$left" ] || problems[$n]+=" processes left behind: $left;"
  first_kb=${rss_first[$n]:-0} last_kb=${rss_last[$n]:-0}
  growth=$((last_kb - first_kb))
  [ "$growth" -lt "$limit_kb" ] || problems[$n]+=" resident memory grew by $growth kB;"
  echo "$n: resident ${first_kb} kB at ${first} s, ${last_kb} kB at ${duration} s (${growth} kB);" \
    "descriptors ${ref_fds[$n]:-?}, threads ${ref_threads[$n]:-?} throughout"
done

grep -q 'glancer exited cleanly$' "$work/glancer.stderr" || problems[glancer]+=" no clean exit line;"
rate=$(sed -nE 's/^frames [0-9]+ in [0-9.]+ s: ([0-9.]+) per second$/\1/p' "$work/fbdash-soak.stdout")
echo "fbdash-soak: $(grep '^frames' "$work/fbdash-soak.stdout" || echo 'no frame count')"
awk -v r="${rate:-0}" -v f="$fps" 'BEGIN { exit !(r >= 0.5 * f) }' ||
  problems[fbdash-soak]+=" ${rate:-no} frames per second, below half of $fps;"

for n in "${names[@]}"; do
  if [ -n "${problems[$n]}" ]; then
    echo "FAIL: $n:${problems[$n]}" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "== soak passed"
exit "$status"
