# Helpers that watch a running process through /proc, for the soak and the whole-program
# tests. Each prints its answer; an empty answer means the process is gone.

# Resident memory in kB.
proc_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

proc_threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# Open descriptors.
proc_fds() {
  local fds
  fds=$(ls "/proc/$1/fd" 2>/dev/null) || return 0
  printf '%s\n' "$fds" | grep -c .
}

# Open descriptors once no command is in flight: the least of up to 40 readings, stopping
# early at WANT. A program that runs a command holds its pipes for a moment; a descriptor
# that leaked is there in every reading.
proc_fds_settled() {
  local pid=$1 want=${2:-} least="" n i
  for i in $(seq 1 40); do
    n=$(proc_fds "$pid")
    [ -z "$n" ] && break
    if [ -z "$least" ] || [ "$n" -lt "$least" ]; then least=$n; fi
    [ -n "$want" ] && [ "$least" -le "$want" ] && break
    sleep 0.005
  done
  echo "$least"
}

# The state letter of a process.
proc_state() { sed -E 's/^.*\) ([A-Za-z]).*$/\1/' "/proc/$1/stat" 2>/dev/null; }

# Children of PID that are zombies now.
proc_zombie_children() {
  local c
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$(proc_state "$c")" = Z ] && echo "$c"
  done
  return 0
}

# Zombie children of PID that are still zombies 0.3 s later: a child that was not reaped,
# rather than one caught between its exit and its parent's wait.
proc_lasting_zombies() {
  local first c
  first=$(proc_zombie_children "$1")
  [ -z "$first" ] && return 0
  sleep 0.3
  for c in $first; do
    [ "$(proc_state "$c")" = Z ] && echo "$c"
  done
  return 0
}

# Live processes of session SID: a program started with setsid and whatever it started,
# also after the program itself is gone. Zombies are dead, only waiting for whoever adopted
# them to reap them, and are not counted.
session_members() {
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v sid="$1" '{ pid = $1; sub(/^.*\) /, ""); if ($4 == sid && $1 != "Z") print pid }'
  return 0
}
