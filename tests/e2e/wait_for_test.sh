#!/usr/bin/env bash
# wait_for's bound is seconds of wall time, not a number of tries.
set -uo pipefail
source "$(dirname "$0")/wait.sh"
fail=0
tries=0
succeeds_on_try() { tries=$((tries + 1)); [ "$tries" -ge "$1" ]; }
slow_failure() { tries=$((tries + 1)); sleep 0.4; false; }
# case: <name> <expected status> <most tries> <least tries> <seconds> <command...>
case_() {
  local name=$1 expected=$2 most=$3 least=$4; shift 4
  tries=0
  wait_for "$@"
  local status=$?
  if [ "$status" -eq "$expected" ] && [ "$tries" -le "$most" ] && [ "$tries" -ge "$least" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: status $status after $tries tries"; fail=1
  fi
}
case_ "true on the try that succeeds" 0 3 3 30 succeeds_on_try 3
# Ten tries of 0.4 s each would take 5 s: the bound stops them after about one second.
case_ "a slow command is tried for the seconds given, not ten times each" 1 4 1 1 slow_failure
case_ "a bound of nothing still tries once" 1 1 1 0 slow_failure
exit $fail
