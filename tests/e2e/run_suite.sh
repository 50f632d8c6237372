#!/usr/bin/env bash
# Runs one end-to-end suite for scripts/test.sh and prints its whole output when
# it ends; a suite that fails runs once more, as a failed C++ test does, and
# both outputs are printed. Writes "ok" or "failed" to <logs>/<suite>.status.
# Usage: tests/e2e/run_suite.sh <suite> <logs folder>
suite=$1 logs=$2
outcome=failed
for try in 1 2; do
  start=$SECONDS
  if "tests/e2e/$suite.sh" >"$logs/$suite.$try.log" 2>&1; then result=ok; else result=failed; fi
  echo "== tests/e2e/$suite.sh: $result in $((SECONDS - start)) s$([ "$try" = 2 ] && echo ", second try")"
  cat "$logs/$suite.$try.log"
  if [ "$result" = ok ]; then outcome=ok; break; fi
done
echo "$outcome" >"$logs/$suite.status"
