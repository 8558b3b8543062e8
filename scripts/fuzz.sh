#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time, starting from its corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default: 45 seconds, every target
# They run side by side, one per processor (FBDASH_FUZZ_JOBS sets another number).
# New inputs go to out/fuzz/<target>/ (the corpus in the repository is only read); a crash,
# leak or timeout leaves its input in out/fuzz/artifacts/ and fails the run. To replay one:
#   out/build-fuzz/fuzz/fuzz_<target> out/fuzz/artifacts/<target>-crash-...
# To keep what a run found: out/build-fuzz/fuzz/fuzz_<target> -merge=1 fuzz/corpus/<target> out/fuzz/<target>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-45}
shift || true
out=${FBDASH_BUILD_ROOT:-$top/out}
build=$out/build-fuzz
work=$out/fuzz

mkdir -p "$work"
# Only the fuzz targets and the libraries they link, not the programs and tools.
CC=clang-14 CXX=clang++-14 FBDASH_TARGETS=fuzzers "$top/scripts/build.sh" "$build" \
  -DFBDASH_FUZZ=ON -DFBDASH_SANITIZE=address -DFBDASH_BENCHMARKS=OFF -DBUILD_TESTING=OFF \
  >"$work/build.log" ||
  { cat "$work/build.log"; echo "fuzz build failed" >&2; exit 1; }

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for d in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

# One fuzzer per processor, and no more than memory for about 1.5 GB each.
mem_gb=$(awk '/^MemAvailable:/ {print int($2 / 1572864)}' /proc/meminfo)
jobs=${FBDASH_FUZZ_JOBS:-$(nproc)}
[ "$mem_gb" -lt "$jobs" ] && jobs=$mem_gb
[ "$jobs" -lt 1 ] && jobs=1

rm -rf "$work/tmp"
mkdir -p "$work/artifacts" "$work/tmp"
run_one() {
  local t=$1
  mkdir -p "$work/$t"
  # The statistics targets write their machine's files under TMPDIR.
  TMPDIR=$work/tmp ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1536 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" "$work/$t" "$top/fuzz/corpus/$t" \
    >"$work/$t.log" 2>&1
}

echo "== fuzzing ${targets[*]} for ${seconds} s each, $jobs at a time"
declare -A pids
failed=()
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$t" &
  pids[$t]=$!
  running=$((running + 1))
done
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$work/$t.log")
    cov=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -1)
    echo "fuzz_$t: ok, $runs inputs, $cov"
  else
    failed+=("$t")
    echo "fuzz_$t: FAILED" >&2
    grep -E -A 30 'ERROR|property failed|runtime error' "$work/$t.log" | head -60 >&2 || tail -40 "$work/$t.log" >&2
  fi
done
rm -rf "$work/tmp"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}; inputs in $work/artifacts/" >&2
  exit 1
fi
