#!/usr/bin/env bash
# wrk against the agent bridge of the real application (started as the
# end-to-end suites start it, under its own Xvfb, main window up): POST /v1/rpc
# `app.info` and GET /v1/health on the same server, with the port and token
# read from the discovery file.
#   BUILD_DIR=build-rel bench/agent_bridge/run_app_rpc.sh [seconds, default 10] [rounds, default 1]
# PERF_OUT=<file> also records the application with perf during the first rpc round
# (PERF_CALL_GRAPH=dwarf for whole call stacks; frame pointers by default).
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
seconds="${1:-10}"
rounds="${2:-1}"
require_app
start_display

echo 'return {};' >"$WORK/idle.js"
start_app "$WORK/idle.js" "$WORK/idle.json" "$OUT/bench-bridge-app.log"
skip_intro || { echo "the main window did not come up" >&2; exit 1; }
DISCOVERY="$WORK/home/.kestrivel-zornes/agent-bridge.json"
wait_for 30 test -s "$DISCOVERY" || { echo "no discovery file" >&2; exit 1; }
TOKEN=$(json "$DISCOVERY" token)
URL=$(json "$DISCOVERY" url)

cat >"$WORK/rpc.lua" <<EOF
wrk.method = "POST"
wrk.body = '{"method":"app.info"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $TOKEN"
EOF
reply=$(curl -s -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" --data '{"method":"app.info"}' "$URL/v1/rpc")
echo "app.info answers: ${reply:0:200}"

for round in $(seq "$rounds"); do
  echo "== round $round: POST /v1/rpc app.info"
  if [ "$round" = 1 ] && [ -n "${PERF_OUT:-}" ]; then
    perf record -F "${PERF_FREQ:-2000}" --call-graph "${PERF_CALL_GRAPH:-fp}" -p "$APP_PID" -o "$PERF_OUT" -- sleep "$seconds" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  wrk -t4 -c100 -d"${seconds}s" --latency -s "$WORK/rpc.lua" "$URL/v1/rpc" | grep -E "Requests/sec|50%|99%|Non-2xx"
  [ -n "${perf_pid:-}" ] && wait "$perf_pid" && perf_pid=""
  echo "== round $round: GET /v1/health"
  wrk -t4 -c100 -d"${seconds}s" --latency "$URL/v1/health" | grep -E "Requests/sec|50%|99%|Non-2xx"
done
echo "uptime: $(uptime)"
stop_app
