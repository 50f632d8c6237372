#!/usr/bin/env bash
# Runs one end-to-end suite for scripts/test.sh and prints its whole output when
# it ends. Writes "ok" or "failed" to <logs>/<suite>.status.
# Usage: tests/e2e/run_suite.sh <suite> <logs folder>
suite=$1 logs=$2
start=$SECONDS
if "tests/e2e/$suite.sh" >"$logs/$suite.log" 2>&1; then result=ok; else result=failed; fi
echo "== tests/e2e/$suite.sh: $result in $((SECONDS - start)) s"
cat "$logs/$suite.log"
echo "$result" >"$logs/$suite.status"
