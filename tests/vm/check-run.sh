#!/usr/bin/env bash
# Checks the results that run-vm.sh left in a directory.
#
#   check-run.sh --dir DIR [--status N] [--log TEXT | --log-re REGEX]... [--log-exact]
#                [--stdout-line TEXT]... [--stdout-match REGEX]... [--stderr-no-match REGEX]...
#                [--png-tool PATH] [[--png-file NAME] --png 'QUESTION OP EXPECTED'...]...
#                [--vt-state TEXT]
#
# --log         a line "YYYY/MM/DD HH:MM:SS TEXT" on standard error; several --log lines
#               must appear in the order given
# --log-re      the same for a line whose TEXT matches the extended regular expression
# --log-exact   standard error holds the --log lines and nothing else
# --stdout-line a whole line of standard output
# --png         a check of the screendump by fbemu-png (see tools/fbemu/README.md)
# --png-file    the screendump that the following --png checks look at, DIR/NAME.png
#               (default screen)
# --vt-state    the whole line the guest reported for tty1's modes (DIR/vtstate)
# Every failed check is reported, and so is every error the guest reported; the exit status
# is 1 if any failed.
set -uo pipefail

dir="" status="" exact=0 png_tool=${FBEMU_PNG_TOOL:-} png_file=screen vt_state=""
logs=() log_res=() lines=() matches=() nomatches=() pngs=() png_files=()
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --status) status=$2; shift 2 ;;
    --log) logs+=("$2"); log_res+=(0); shift 2 ;;
    --log-re) logs+=("$2"); log_res+=(1); shift 2 ;;
    --log-exact) exact=1; shift ;;
    --stdout-line) lines+=("$2"); shift 2 ;;
    --stdout-match) matches+=("$2"); shift 2 ;;
    --stderr-no-match) nomatches+=("$2"); shift 2 ;;
    --png-tool) png_tool=$2; shift 2 ;;
    --png) pngs+=("$2"); png_files+=("$png_file"); shift 2 ;;
    --png-file) png_file=$2; shift 2 ;;
    --vt-state) vt_state=$2; shift 2 ;;
    *) echo "check-run: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -d "$dir" ] || { echo "check-run: no directory $dir" >&2; exit 2; }

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

if [ -s "$dir/guest-errors" ]; then
  fail "the guest reported: $(tr '\n' ';' <"$dir/guest-errors")"
fi

if [ -n "$status" ]; then
  got=$(cat "$dir/status" 2>/dev/null)
  [ "$got" = "$status" ] || fail "exit status ${got:-missing}, expected $status"
fi

stamp='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
if [ ${#logs[@]} -gt 0 ]; then
  mapfile -t err <"$dir/stderr"
  i=0
  for k in "${!logs[@]}"; do
    want=${logs[$k]}
    while [ $i -lt ${#err[@]} ]; do
      line=${err[$i]}
      i=$((i + 1))
      [[ $line =~ $stamp(.*)$ ]] || continue
      text=${BASH_REMATCH[1]}
      if [ "${log_res[$k]}" = 1 ]; then
        [[ $text =~ $want ]] && continue 2
      elif [ "$text" = "$want" ]; then
        continue 2
      fi
    done
    fail "no log line '$want' (after the previous ones) on standard error"
    break
  done
  if [ $exact = 1 ] && [ ${#err[@]} -ne ${#logs[@]} ]; then
    fail "standard error has ${#err[@]} lines, expected exactly ${#logs[@]}"
  fi
fi

for want in "${lines[@]}"; do
  grep -qxF -- "$want" "$dir/stdout" || fail "no line '$want' on standard output"
done
for re in "${matches[@]}"; do
  grep -qE -- "$re" "$dir/stdout" || fail "no line matching /$re/ on standard output"
done
for re in "${nomatches[@]}"; do
  if grep -qE -- "$re" "$dir/stderr"; then fail "standard error matches /$re/"; fi
done

if [ -n "$vt_state" ]; then
  got=$(cat "$dir/vtstate" 2>/dev/null)
  [ "$got" = "$vt_state" ] || fail "tty1 state '${got:-missing}', expected '$vt_state'"
fi

# The screen checks, one fbemu-png run for each screendump, in the order first named.
shots=()
for f in "${png_files[@]}"; do
  [[ " ${shots[*]} " == *" $f "* ]] || shots+=("$f")
done
for shot in "${shots[@]}"; do
  args=()
  for i in "${!pngs[@]}"; do
    [ "${png_files[$i]}" = "$shot" ] && args+=(-e "${pngs[$i]}")
  done
  if [ -z "$png_tool" ] || [ ! -x "$png_tool" ]; then
    fail "screen checks need --png-tool"
    break
  elif [ ! -s "$dir/$shot.png" ]; then
    fail "no screendump $shot.png"
  elif ! "$png_tool" "$dir/$shot.png" "${args[@]}" >"$dir/$shot-checks.txt" 2>&1; then
    fail "$shot: $(grep -v '^ok:' "$dir/$shot-checks.txt" | tr '\n' ' ')"
  fi
done

if [ $failed != 0 ]; then
  echo "--- $dir/stdout" >&2
  head -n 20 "$dir/stdout" >&2
  echo "--- $dir/stderr" >&2
  head -n 20 "$dir/stderr" >&2
fi
exit $failed
