#!/usr/bin/env bash
# fbpreview's command line before it opens anything: its usage on -h and --help, and a
# wrong command line refused with the usage, never taken as a device path.
#   tests/e2e/fbpreview-usage.sh BUILD_DIR
set -u
bin=$1/tools/fbpreview/fbpreview
work=$(mktemp -d "${TMPDIR:-/tmp}/fbdash-fbpreview.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
# arguments | exit status | stream: text its first line starts with
usage="Usage: fbpreview [--every-connector] [DEVICE [SECONDS]]"
for row in "--help|0|stdout:$usage" "-h|0|stdout:$usage" \
  "--frob|2|stderr:fbpreview: unknown option '--frob'" "-x /dev/fb0|2|stderr:fbpreview: unknown option '-x'" \
  "/dev/fb0 5 more|2|stderr:fbpreview: unexpected argument 'more'" \
  "--every-connector -x|2|stderr:fbpreview: unknown option '-x'" \
  "--every-connector /dev/dri/card0 5 more|2|stderr:fbpreview: unexpected argument 'more'"; do
  IFS='|' read -r args want_status want <<<"$row"
  stream=${want%%:*} text=${want#*:}
  status=0
  # shellcheck disable=SC2086 # the words of args are the arguments
  ${FBDASH_EMULATOR:-} "$bin" $args >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
  first=$(head -n 1 "$work/$stream")
  if [ "$status" != "$want_status" ] || [[ $first != "$text"* ]]; then
    echo "FAIL: fbpreview $args: status $status (want $want_status), $stream '$first' (want '$text')"
    failed=1
  elif ! grep -q '^Usage: fbpreview' "$work/$stream"; then
    echo "FAIL: fbpreview $args: no usage on $stream"
    failed=1
  else
    echo "ok: fbpreview $args"
  fi
done
exit $failed
