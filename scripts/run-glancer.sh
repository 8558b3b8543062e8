#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs glancer (or salutor: PROGRAM=salutor).
# On a machine with a usable framebuffer or DRM card it runs there until Ctrl+C. Otherwise
# it runs on the emulated framebuffer (FBEMU_MODE, default 1920x1080x32) for SECONDS
# seconds (default 10) and leaves a PNG of what it showed in out/<program>.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-glancer}
seconds=${SECONDS_TO_RUN:-${1:-10}}

FBDASH_SKIP_VM=1 FBDASH_SKIP_CROSS=1 "$top/scripts/setup-debian.sh"
build=$top/out/build
"$top/scripts/build.sh" "$build" >/dev/null
bin=$build/programs/$program

for dev in /dev/fb0 /dev/fb1 /dev/graphics/fb0 /dev/dri/card*; do
  if [ -c "$dev" ] && [ -r "$dev" ] && [ -w "$dev" ]; then
    echo "Running $program on $dev; press Ctrl+C to stop."
    exec "$bin"
  fi
done

png=$top/out/$program.png
mode=${FBEMU_MODE:-1920x1080x32}
echo "No usable framebuffer here: running $program on the emulated framebuffer" \
  "($mode) for $seconds s; the picture goes to $png."
FBEMU_MODE=$mode FBEMU_PNG=$png \
  LD_PRELOAD=$build/tools/fbemu/libfbemu.so "$bin" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true' INT TERM
sleep "$seconds" || true
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
echo "Wrote $png"
