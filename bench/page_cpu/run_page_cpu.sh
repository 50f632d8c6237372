#!/usr/bin/env bash
# CPU of the application process and of its WebKit web processes, measured
# under Xvfb against the fake provider: idle after the intro, and during a run
# of 64 streamed variants started in the foreground over the agent bridge (the
# same send as the composer's, without typed keys a loaded display may lose).
# Prints one line per phase, in per cent of one core; the 10 s right after the
# run also second by second. The composer is clicked only for the last phase
# (a focused composer's blinking caret repaints twice a second).
#
#   BUILD_DIR=build bench/page_cpu/run_page_cpu.sh
#   IDLE_SECONDS=20 CHUNKS=40 CHUNK_DELAY_MS=50 (the fake's pieces per stream and the pause between them)
#   PERF_AFTER=<file> also records the application's call graphs in the 10 s after the run (perf record)
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
FAKE=${FAKE:-"$BUILD_DIR/tests/fakes/zornes-fake-provider"}
IDLE_SECONDS=${IDLE_SECONDS:-20}
CHUNKS=${CHUNKS:-40}
CHUNK_DELAY_MS=${CHUNK_DELAY_MS:-50}
PROMPT="Generate 64 variants of a tagline for a corner bakery"
require_app
[ -x "$FAKE" ] || { echo "the fake provider is not built: $FAKE"; exit 1; }
HZ=$(getconf CLK_TCK)

start_display
"$FAKE" --chunk-delay-ms "$CHUNK_DELAY_MS" --chunks "$CHUNKS" >"$WORK/fake.port" 2>"$WORK/fake.log" &
CLEANUPS+=("kill $! 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port" || { echo "the fake provider did not start"; exit 1; }
{ echo "const FAKE_BASE = \"http://127.0.0.1:$(head -1 "$WORK/fake.port")\";"; cat bench/page_cpu/setup_page.js; } >"$WORK/setup.js"

start_app "$WORK/setup.js" "$WORK/setup.json" "$WORK/app.log" || { echo "the application did not start"; exit 1; }
skip_intro || { echo "the main window did not open"; exit 1; }
wait_for 60 test -s "$WORK/setup.json" || { echo "the page script did not end"; exit 1; }
[ "$(json "$WORK/setup.json" ready)" = true ] || { echo "page setup failed: $(cat "$WORK/setup.json")"; exit 1; }
MAIN=$(window_of "Kestrivel Zornes Taveo")

descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
web_pids() { local p; for p in $(descendants "$APP_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && echo "$p"; done; }
ticks() { local sum=0 p t; for p in "$@"; do t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null) && sum=$((sum + t)); done; echo "$sum"; }
now_ms() { date +%s%3N; }
percent() { awk -v t="$1" -v ms="$2" -v hz="$HZ" 'BEGIN { printf "%.1f", (ms > 0 ? 100 * t / hz / (ms / 1000) : 0) }'; }
WEB=$(web_pids | tr '\n' ' ')
[ -n "$WEB" ] || { echo "no web process found"; exit 1; }

# phase <name> <command...>: CPU of the app and its web processes while the command runs
phase() {
  local name=$1; shift
  local app0 web0 t0
  app0=$(ticks "$APP_PID"); web0=$(ticks $WEB); t0=$(now_ms)
  "$@"
  phase_line "$name" "$app0" "$web0" "$t0"
}
# phase_line <name> <app ticks> <web ticks> <start ms>: the CPU since those counts
phase_line() {
  local name=$1 app0=$2 web0=$3 t0=$4 app1 web1 t1
  app1=$(ticks "$APP_PID"); web1=$(ticks $WEB); t1=$(now_ms)
  local ms=$((t1 - t0))
  printf '%-32s %6.1f s   app %6s %%   web %6s %%   together %6s %%\n' "$name" "$(awk -v ms="$ms" 'BEGIN{print ms/1000}')" \
    "$(percent $((app1 - app0)) "$ms")" "$(percent $((web1 - web0)) "$ms")" "$(percent $((app1 - app0 + web1 - web0)) "$ms")"
}

DB=$(find "$WORK/data" -name zornes-db.sqlite | head -1)
db() { sqlite3 -cmd ".timeout 5000" "$DB" "$@"; }
run_status() { db "SELECT json_extract(v, '\$.status') FROM runs LIMIT 1" 2>/dev/null; }
run_started() { [ -n "$(run_status)" ]; }
run_ended() { local s; s=$(run_status); [ -n "$s" ] && [ "$s" != executing ] && [ "$s" != planning ]; }
run_to_end() { wait_for 600 run_ended; }

sleep 10 # the intro's hand-over settles
echo "application $APP_PID, web process(es) $WEB, $(nproc) cores"
phase "idle after the intro" sleep "$IDLE_SECONDS"

DISCOVERY="$WORK/home/.kestrivel-zornes/agent-bridge.json"
wait_for 30 test -s "$DISCOVERY" || { echo "no bridge discovery file"; exit 1; }
TOKEN=$(json "$DISCOVERY" token)
URL=$(json "$DISCOVERY" url)
xdotool windowfocus --sync "$MAIN" 2>/dev/null
started=$(curl -s --max-time 60 -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" \
  --data-binary "{\"method\":\"run.start\",\"params\":{\"prompt\":\"$PROMPT\",\"variants\":64,\"focus\":true}}" "$URL/v1/rpc")
[[ $started == *'"ok":true'* ]] || { echo "the run did not start: ${started:0:300}"; exit 1; }
wait_for 60 run_started || { echo "the run is not stored"; exit 1; }
phase "run of 64 variants ($CHUNKS pieces/stream)" run_to_end
echo "run status: $(run_status), tasks done: $(db "SELECT count(*) FROM runs, json_each(json_extract(runs.v, '\$.tasks')) WHERE json_extract(json_each.value, '\$.status') = 'done'")"
after_app0=$(ticks "$APP_PID"); after_web0=$(ticks $WEB); after_t0=$(now_ms)
PERF_PID=""
if [ -n "${PERF_AFTER:-}" ]; then perf record -q -F 999 -g -p "$APP_PID" -o "$PERF_AFTER" -- sleep 10 2>/dev/null & PERF_PID=$!; fi
for second in $(seq 10); do
  phase "  second $second after the run" sleep 1
done
phase_line "the 10 s after the run" "$after_app0" "$after_web0" "$after_t0"
[ -z "$PERF_PID" ] || wait "$PERF_PID"

xdotool windowfocus --sync "$MAIN" 2>/dev/null
# The composer's text area, near the bottom of the 1400 × 900 main window.
xdotool mousemove --window "$MAIN" 480 800 click 1
sleep 0.5
# The caret blinks in the composer from here on.
phase "idle after the run, composer focused" sleep "$IDLE_SECONDS"
stop_app >/dev/null
