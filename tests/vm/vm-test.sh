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
# The checks of each screendump also tell the guest's request for it when the picture is
# there: run-vm.sh takes it again until they pass, within a deadline, since a loaded
# machine may draw a frame later than the moment the guest asked at.
png_tool="" png_file=screen
declare -A ready=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[$i]} in
    --png-tool) png_tool=${args[$((i + 1))]} ;;
    --png-file) png_file=${args[$((i + 1))]} ;;
    --png) ready[$png_file]+="-e $(printf '%q' "${args[$((i + 1))]}") " ;;
  esac
done
if [ -n "$png_tool" ] && [ ${#ready[@]} -gt 0 ]; then
  ready_dir=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-vm-ready.XXXXXX")
  trap 'rm -rf "$ready_dir"' EXIT
  for name in "${!ready[@]}"; do
    printf '%q "$1" %s>/dev/null 2>&1\n' "$png_tool" "${ready[$name]}" >"$ready_dir/$name.sh"
  done
  export FBVM_READY_DIR=$ready_dir
fi
# A guest that never started the program (run-vm.sh's status 75) says nothing about the
# program: the case runs once more, and fails only if that guest does not start it either.
"$here/run-vm.sh" "${run[@]}"
rc=$?
if [ $rc = 75 ]; then
  echo "vm-test: the guest did not start the program (a harness failure, not the program's); running the case once more, the first attempt's output kept in $out.first" >&2
  rm -rf "$out.first"
  mv "$out" "$out.first"
  "$here/run-vm.sh" "${run[@]}"
  rc=$?
  [ $rc != 75 ] || echo "vm-test: the second guest did not start the program either" >&2
fi
[ $rc = 0 ] || exit $rc
"$here/check-run.sh" --dir "$out" "$@"
