#!/usr/bin/env bash
# Tool runs in a row against the real application: the fake model plays the
# soak script each run (a web fetch of a private address, refused; one of a
# loopback page, served; a PDF; Python), started and followed over the agent
# bridge. Prints the application's resident memory and open descriptors after
# the warm-up runs and at the end, and fails on a crash, a run that did not
# complete, or memory grown by more than 10 %.
#   bench/soak/run_tool_soak.sh [runs, 200] [warm-up runs, 10]
# Needs a test build (scripts/test.sh makes one in build/; BUILD_DIR= to choose).
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
RUNS=${1:-200}
WARM=${2:-10}
FAKE_WEB="$BUILD_DIR/tests/fakes/zornes-fake-web"
source bench/soak/bridge_app.sh
require_app
[ -x "$FAKE_WEB" ] || { echo "not built: $FAKE_WEB"; exit 1; }
start_display

"$FAKE_WEB" >"$WORK/web.port" 2>"$WORK/web.log" &
CLEANUPS+=("kill $! 2>/dev/null")
wait_for 10 test -s "$WORK/web.port"
PAGE="http://127.0.0.1:$(head -1 "$WORK/web.port")/articles/alpha"
export ZORNES_WEB_ALLOW_LOOPBACK=1
start_bridge_app --chunk-delay-ms 0 --soak-page "$PAGE"

rss_kib() { awk '/^VmRSS:/{print $2}' "/proc/$APP_PID/status"; }
fds() { ls "/proc/$APP_PID/fd" | wc -l; }

declare -A outcomes=()
started_at=$(date +%s)
for round in $(seq "$RUNS"); do
  kill -0 "$APP_PID" 2>/dev/null || { echo "the application died in round $round"; tail -30 "$WORK/app.log"; exit 1; }
  run_once "{\"prompt\":\"Soak the tools, round $round: fetch the two pages, make a pdf report and run python code\",\"focus\":false}" >"$WORK/status"
  status=$(cat "$WORK/status")
  outcomes[$status]=$(( ${outcomes[$status]:-0} + 1 ))
  if [ "$round" -eq "$WARM" ]; then warm_rss=$(rss_kib); warm_fds=$(fds); fi
  [ $((round % 20)) -eq 0 ] && echo "round $round: $(( $(rss_kib) / 1024 )) MiB resident, $(fds) descriptors"
done
kill -0 "$APP_PID" 2>/dev/null || { echo "the application died after the last round"; exit 1; }
end_rss=$(rss_kib); end_fds=$(fds)
echo "runs: $RUNS in $(( $(date +%s) - started_at )) s; outcomes: $(for k in "${!outcomes[@]}"; do printf '%s=%s ' "$k" "${outcomes[$k]}"; done)"
echo "after $WARM runs: $(( warm_rss / 1024 )) MiB resident, $warm_fds descriptors"
echo "after $RUNS runs: $(( end_rss / 1024 )) MiB resident, $end_fds descriptors"
last=$(rpc "{\"method\":\"run.artifacts\",\"params\":{\"runId\":\"$LAST_RUN\",\"includeContent\":true}}")
served=$(grep -c "visit /articles/alpha" "$WORK/web.log")
echo "page fetches served: $served; the last run's result: $(field "$last" 'result.artifacts.map(a => a.content.split("\n")[0] + (a.content.includes("zornes://files/") ? " [with its PDF]" : "")).join(" | ")')"
growth=$(( (end_rss - warm_rss) * 100 / warm_rss ))
echo "memory growth: $growth %"
[ "${outcomes[complete]:-0}" -eq "$RUNS" ] && [ "$served" -ge "$RUNS" ] && [ "$growth" -le 10 ] && [ "$end_fds" -le $((warm_fds + 5)) ]
