#!/usr/bin/env bash
# One VM test: run-vm.sh with the arguments before "--", then check-run.sh on its output
# with the arguments after it. Exit 77 (skipped) when the VM cannot run on this machine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run=() out=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  [ "$1" = --out ] && out=$2
  run+=("$1")
  shift
done
[ $# -gt 0 ] && shift
# The checks of the final screen (screen.png) also tell the guest's last screendump when
# the picture is there: run-vm.sh takes it again until they pass, within a deadline, since
# a loaded machine may draw the first frame later than the run's seconds.
png_tool="" png_file=screen ready=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[$i]} in
    --png-tool) png_tool=${args[$((i + 1))]} ;;
    --png-file) png_file=${args[$((i + 1))]} ;;
    --png) [ "$png_file" != screen ] || ready+=(-e "${args[$((i + 1))]}") ;;
  esac
done
if [ -n "$png_tool" ] && [ ${#ready[@]} -gt 0 ]; then
  ready_sh=$(mktemp "${TMPDIR:-/tmp}/fbdash-vm-ready.XXXXXX")
  trap 'rm -f "$ready_sh"' EXIT
  { printf '%q ' "$png_tool"; printf '"$1" '; printf '%q ' "${ready[@]}"; echo '>/dev/null 2>&1'; } >"$ready_sh"
  export FBVM_SCREEN_READY=$ready_sh
fi
"$here/run-vm.sh" "${run[@]}"
rc=$?
[ $rc = 0 ] || exit $rc
"$here/check-run.sh" --dir "$out" "$@"
