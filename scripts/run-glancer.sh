#!/usr/bin/env bash
# Installs what building and running the programs needs on Debian 12 (nothing of the test
# toolchain: that is scripts/setup-debian.sh), builds glancer (or salutor: PROGRAM=salutor)
# in out/build-run, and runs it. `scripts/run-glancer.sh --help` says how.
#
# Where a framebuffer or DRM card can be opened it runs there until Ctrl+C. Otherwise (or
# with --emulator) it runs on the emulated framebuffer (FBEMU_MODE, default 1920x1080x32;
# FBEMU_PATHS for other or more devices) for --seconds N (default 10, or SECONDS_TO_RUN)
# and leaves a PNG of what it showed in out/<program>.png. Either way it says which device
# the program drew on.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-glancer}
seconds=${SECONDS_TO_RUN:-10}
emulator=""

say() { echo "run-glancer: $*"; }
die() {
  echo "run-glancer: $*" >&2
  exit 1
}
usage() {
  cat <<EOF
Usage: scripts/run-glancer.sh [--seconds N] [--emulator] [-- PROGRAM OPTIONS...]
Builds $program in out/build-run (installing what the build needs on Debian 12 first) and
runs it: on this machine's display where one opens, until Ctrl+C; otherwise on an emulated
framebuffer for N seconds, leaving a picture of it in out/$program.png.

Options:
  --seconds N   how long the run on the emulated framebuffer lasts (default 10)
  --emulator    the emulated framebuffer even where a display opens
  -h, --help    print this help and exit
  --            what follows is the program's own options (its --help lists them);
                --help and --version are the program's, printed without a display

Environment: PROGRAM=salutor builds and runs salutor; FBEMU_MODE sets the emulated mode
(default 1920x1080x32), FBEMU_PATHS its devices (default /dev/fb0).

Examples:
  scripts/run-glancer.sh --seconds 30
  scripts/run-glancer.sh -- --font-size 32 --rotate 90
  scripts/run-glancer.sh -- --device /dev/fb1      # a machine with a second framebuffer
  FBEMU_PATHS=/dev/fb0,/dev/fb1 scripts/run-glancer.sh --emulator -- --device /dev/fb1
EOF
}
usage_error() {
  echo "run-glancer: $*" >&2
  echo "Try 'scripts/run-glancer.sh --help'." >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --seconds)
      [ $# -ge 2 ] || usage_error "--seconds needs a number of seconds"
      seconds=$2
      shift 2
      ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --emulator) emulator=yes; shift ;;
    --) shift; break ;;
    -*) usage_error "unknown option '$1' (the program's options come after --)" ;;
    *) usage_error "unexpected argument '$1' (seconds are given as --seconds N)" ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] ||
  usage_error "--seconds takes a whole number of seconds above 0, not '$seconds'"
options=("$@")

# The device the program's options name (-d PATH, -dPATH, --device PATH or --device=PATH,
# and the abbreviations of --device the program takes), if any.
named=""
for ((i = 0; i < ${#options[@]}; i++)); do
  o=${options[i]}
  case $o in
    --) break ;;
    -d | --d | --de | --dev | --devi | --devic | --device) named=${options[i + 1]:-} ;;
    -d?*) named=${o#-d} ;;
    --d*=*) named=${o#*=} ;;
  esac
done
# A device named that this machine lacks: said at once, before any install or build.
if [ -n "$named" ] && [ -z "$emulator" ] && [ ! -c "$named" ]; then
  case $named in
    /dev/dri/*) die "this machine has no $named (the emulated framebuffer has no DRM card; a framebuffer path can be tried there with --emulator)" ;;
    /dev/?*) die "this machine has no $named; the emulator can give two framebuffers to try it on: FBEMU_PATHS=/dev/fb0,$named scripts/run-glancer.sh --emulator -- ${options[*]}" ;;
    *) die "this machine has no device $named" ;;
  esac
fi
# The program's --help and --version print and exit at once: no display is opened.
asks_text=""
for o in "${options[@]}"; do
  [ "$o" != -- ] || break
  [[ $o =~ ^(-[hV]|--h(e(lp?)?)?|--v(e(r(s(i(on?)?)?)?)?)?)$ ]] && asks_text=yes
done

# ---- what the build and the program need ----
# The compiler alone (g++ brings gcc and libc6-dev): Ninja builds, so neither make nor
# the rest of build-essential is needed. The fonts are in the source tree.
packages=(
  g++ cmake ninja-build pkg-config
  libfreetype-dev libfmt-dev libdrm-dev libudev-dev # the programs' libraries
  fonts-dejavu-core                     # the fallback face embedded in the programs
  libpng-dev                            # the emulated framebuffer's pictures
  lsb-release                           # the header's distribution (lsb_release -ds)
  procps                                # the header's second line (uptime)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "missing ${missing[*]}: run as root or install sudo"
    sudo=sudo
  fi
  say "installing what the build needs: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q || die "apt-get update failed (offline?); the packages are: ${missing[*]}"
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    die "installing ${missing[*]} failed"
fi

# ---- the build: the programs and the emulator, no tests or benchmarks ----
build=$top/out/build-run
mkdir -p "$build"
say "configuring in $build"
if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DFBDASH_BENCHMARKS=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  die "configuring failed (the whole log is $build/configure.log)"
fi
say "building $program (a few minutes the first time)"
# ninja shows its progress ([n/total]) and, on failure, the compiler's own errors.
ninja -C "$build" ${FBDASH_JOBS:+-j "$FBDASH_JOBS"} "$program" fbemu ||
  die "the build failed; its errors are above"
bin=$build/programs/$program
if [ -n "$asks_text" ]; then exec "$bin" "${options[@]}"; fi

# drew_on LOG: the device line the program logged, or nothing.
drew_on() { sed -n 's/^[0-9/]* [0-9:]* Drawing on \(.*\)$/\1/p' "$1" | head -1; }

# ---- a real display, where one can be opened ----
log=$top/out/$program.log
real=""
for dev in /dev/fb0 /dev/fb1 /dev/graphics/fb0 /dev/dri/card*; do
  if [ -c "$dev" ] && [ -r "$dev" ] && [ -w "$dev" ]; then
    real=$dev
    break
  fi
done
# A device named on the command line is the program's to open (it exists: checked above).
if [ -z "$emulator" ] && { [ -n "$real" ] || [ -n "$named" ]; }; then
  say "running $program on the real display; press Ctrl+C to stop (log: $log)"
  status=0
  # Ctrl+C is the program's to take: this script carries on to say what happened.
  trap ':' INT
  "$bin" "${options[@]}" 2> >(tee -i "$log" >&2) || status=$?
  trap - INT
  wait
  device=$(drew_on "$log")
  if [ -n "$device" ]; then
    say "$program drew on $device (exit status $status)"
    exit "$status"
  fi
  say "$program could not draw on this machine's display (exit status $status, see above)"
  [ -z "$named" ] || exit "$status"
fi

# ---- otherwise the emulated framebuffer ----
png=$top/out/$program.png
mode=${FBEMU_MODE:-1920x1080x32}
say "running $program on the emulated framebuffer ($mode) for $seconds s"
rm -f "$png"
FBEMU_MODE=$mode FBEMU_PNG=$png LD_PRELOAD=$build/tools/fbemu/libfbemu.so \
  "$bin" "${options[@]}" 2> >(tee "$log" >&2) &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true' INT TERM
sleep "$seconds" || true
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
trap - INT TERM
device=$(drew_on "$log")
[ -n "$device" ] || die "$program did not start on the emulated framebuffer (exit status $status)"
say "$program drew on the emulated $device; the picture is $png"
