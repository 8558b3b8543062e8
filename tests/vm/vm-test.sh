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
"$here/run-vm.sh" "${run[@]}"
rc=$?
[ $rc = 0 ] || exit $rc
exec "$here/check-run.sh" --dir "$out" "$@"
