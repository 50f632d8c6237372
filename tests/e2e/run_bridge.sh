#!/usr/bin/env bash
# The agent bridge driven as an outside agent drives it, against the real
# application under Xvfb and the fake provider: the token read from the
# discovery file, calls made with curl, the event stream followed by a small
# Node reader. A run is started and followed to its end, its artifacts and
# report read; a second run is steered and cancelled; bad input answers a
# clear error and the server keeps answering.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
FAKE="$BUILD_DIR/tests/fakes/zornes-fake-provider"
require_app
if [ ! -x "$FAKE" ]; then echo "FAIL the fake provider is not built: $FAKE"; failed=$((failed + 1)); finish; fi
start_display

# Slow enough that the second run is still executing when it is steered and cancelled: 25 pieces, 400 ms apart.
"$FAKE" --chunk-delay-ms 400 --chunks 25 >"$WORK/fake.port" 2>"$OUT/bridge-fake.log" &
FAKE_PID=$!
CLEANUPS+=("kill $FAKE_PID 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
PORT=$(head -1 "$WORK/fake.port")
check "the fake provider listens" test -n "$PORT"

SETUP="$WORK/bridge_setup.js"
{ echo "const FAKE_BASE = \"http://127.0.0.1:$PORT\";"; cat tests/e2e/flow_common.js tests/e2e/bridge_setup.js; } >"$SETUP"
start_app "$SETUP" "$WORK/setup.json" "$OUT/bridge-app.log"
check "main window is up" skip_intro
check "the page set the fake provider and a key" wait_for 60 test -s "$WORK/setup.json"
check "no page error" test -z "$(json "$WORK/setup.json" error)$(json "$WORK/setup.json" scriptError)"

DISCOVERY="$WORK/home/.kestrivel-zornes/agent-bridge.json"
check "the discovery file is written" wait_for 30 test -s "$DISCOVERY"
TOKEN=$(json "$DISCOVERY" token)
URL=$(json "$DISCOVERY" url)
check "the discovery file names a loopback url and a token" bash -c "[[ '$URL' == http://127.0.0.1:* ]] && [ ${#TOKEN} -eq 64 ]"

RPC_LOG="$OUT/bridge-rpc.log"
: >"$RPC_LOG"
rpc_file() { # rpc_file <file with the body>: the reply body, also logged (cut short) with the call
  local reply
  reply=$(curl -s --max-time 60 -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" --data-binary "@$1" "$URL/v1/rpc")
  { head -c 300 "$1"; echo; echo "-> ${reply:0:600}"; } >>"$RPC_LOG"
  printf '%s' "$reply"
}
rpc() { # rpc <json body>
  printf '%s' "$1" >"$WORK/call.json"
  rpc_file "$WORK/call.json"
}
field() { # field <json text> <path or expression over r>; the text goes through a pipe, as it may be long
  printf '%s' "$1" | node -e 'const r=JSON.parse(require("fs").readFileSync(0,"utf8")); const v=eval("r."+process.argv[1]); process.stdout.write(typeof v==="string"?v:JSON.stringify(v));' "$2" 2>/dev/null
}
EVENTS="$WORK/events.jsonl"
# event_seen <event> <runId> [status]: the stream carried that event of that run (messages are compact JSON)
event_seen() {
  grep -F "\"event\":\"$1\"" "$EVENTS" 2>/dev/null | grep -F "\"runId\":\"$2\"" | grep -qF "${3:+\"status\":\"$3\"}"
}

check "the health probe answers" test "$(field "$(curl -s "$URL/v1/health")" ok)" = true
INFO=$(rpc '{"method":"app.info"}')
check "app.info names the application and is idle" test "$(field "$INFO" result.app)/$(field "$INFO" result.busy)" = "kestrivel-zornes-taveo/false"
check "app.info lists the run methods" bash -c "grep -q '\"run.start\"' <<<'$(field "$INFO" result.methods)'"

node tests/e2e/bridge_events.cjs "$URL" "$TOKEN" "$EVENTS" 600 &
READER_PID=$!
CLEANUPS+=("kill $READER_PID 2>/dev/null")
check "the event stream opens" wait_for 10 grep -qs '"stream":200' "$EVENTS"

# ---- a run followed to its end
STARTED=$(rpc '{"method":"run.start","params":{"prompt":"Write 2 short taglines for a corner bakery","variants":2,"focus":false}}')
RUN1=$(field "$STARTED" result.runId)
check "run.start answers planning with the run's id" test -n "$RUN1" -a "$(field "$STARTED" result.status)" = planning
check "run.started reaches the stream" wait_for 30 event_seen run.started "$RUN1"
check "run.progress reaches the stream" wait_for 120 event_seen run.progress "$RUN1"
check "run.finished reaches the stream, complete" wait_for 300 event_seen run.finished "$RUN1" complete
GOT=$(rpc "{\"method\":\"run.get\",\"params\":{\"runId\":\"$RUN1\"}}")
check "run.get reads it complete with its artifacts" test "$(field "$GOT" result.status)/$(field "$GOT" 'result.artifactCount >= 2')" = "complete/true"
REPORT=$(rpc "{\"method\":\"run.report\",\"params\":{\"runId\":\"$RUN1\"}}")
check "run.report gives its Markdown" test "$(field "$REPORT" result.status)/$(field "$REPORT" 'result.markdown.includes("**Prompt:** Write 2 short taglines for a corner bakery")')" = "complete/true"
ARTS=$(rpc "{\"method\":\"run.artifacts\",\"params\":{\"runId\":\"$RUN1\",\"includeContent\":true,\"maxChars\":100}}")
check "run.artifacts ranks them with their content" test "$(field "$ARTS" 'result.artifacts[0].rank')/$(field "$ARTS" 'result.artifacts[0].content.length <= 100')" = "1/true"
ART_ID=$(field "$ARTS" 'result.artifacts[0].id')
ART=$(rpc "{\"method\":\"artifact.get\",\"params\":{\"artifactId\":\"$ART_ID\"}}")
check "artifact.get reads it whole, naming its run" test "$(field "$ART" result.runId)/$(field "$ART" 'result.content.length === r.result.totalChars')" = "$RUN1/true"
LIST=$(rpc '{"method":"run.list","params":{"query":"bakery"}}')
check "run.list finds it by its prompt" test "$(field "$LIST" result.total)/$(field "$LIST" 'result.runs[0].id')" = "1/$RUN1"

# ---- a second run steered and cancelled
STARTED=$(rpc '{"method":"run.start","params":{"prompt":"Write 2 short taglines for a bicycle repair shop","variants":2}}')
RUN2=$(field "$STARTED" result.runId)
check "a second run starts" test -n "$RUN2"
check "it executes" wait_for 120 event_seen run.progress "$RUN2"
# The calls come first, one after the other, while it still executes; their answers are checked after.
STEER=$(rpc "{\"method\":\"run.steer\",\"params\":{\"runId\":\"$RUN2\",\"directive\":\"Keep each under six words\"}}")
GOT=$(rpc "{\"method\":\"run.get\",\"params\":{\"runId\":\"$RUN2\"}}")
BUSY=$(rpc '{"method":"run.start","params":{"prompt":"A third prompt"}}')
CANCEL=$(rpc "{\"method\":\"run.cancel\",\"params\":{\"runId\":\"$RUN2\"}}")
check "run.steer queues the directive" test "$(field "$STEER" 'result.directives[0]')" = "Keep each under six words"
check "run.get reads it executing, steered" test "$(field "$GOT" result.status)/$(field "$GOT" result.live)/$(field "$GOT" 'result.steering[0]')" = "executing/true/Keep each under six words"
check "a third start is refused busy, naming the run in flight" test "$(field "$BUSY" error.code)/$(field "$BUSY" 'error.data.activeRunIds[0]')" = "busy/$RUN2"
check "run.cancel answers the run" test "$(field "$CANCEL" result.cancelled)" = "$RUN2"
check "run.finished reaches the stream, cancelled" wait_for 120 event_seen run.finished "$RUN2" cancelled
GOT=$(rpc "{\"method\":\"run.get\",\"params\":{\"runId\":\"$RUN2\"}}")
check "run.get reads it cancelled" test "$(field "$GOT" result.status)/$(field "$GOT" result.live)" = "cancelled/false"

# ---- bad input answers a clear error, and the server keeps answering
BAD=$(rpc '{"method":"run.list","params":{"limit":1e12}}')
check "a huge limit is refused" test "$(field "$BAD" error.code)/$(field "$BAD" error.message)" = 'bad_request/`limit` must be ≤ 500'
BAD=$(rpc '{"method":"run.list","params":{"limit":-1}}')
check "a negative limit is refused" test "$(field "$BAD" error.code)/$(field "$BAD" error.message)" = 'bad_request/`limit` must be ≥ 1'
node -e 'process.stdout.write(JSON.stringify({method:"run.get",params:{runId:"x".repeat(1<<20)}}))' >"$WORK/long-id.json"
BAD=$(rpc_file "$WORK/long-id.json")
check "an id of 1 MB is not found" test "$(field "$BAD" error.code)/$(field "$BAD" 'error.message.length')" = "not_found/$(((1 << 20) + 16))"
node -e 'process.stdout.write("{\"method\":\"run.get\",\"params\":" + "[".repeat(100000) + "]".repeat(100000) + "}")' >"$WORK/deep.json"
BAD=$(rpc_file "$WORK/deep.json")
check "params nested 100,000 deep are refused" test "$(field "$BAD" error.code)" = bad_request
BAD=$(rpc '{"method":"run.explode"}')
check "an unknown method lists the known ones" bash -c "grep -q '^Unknown method \`run.explode\`. Known: app.info, artifact.get, ' <<<'$(field "$BAD" error.message)'"
INFO=$(rpc '{"method":"app.info"}')
check "the server still answers" test "$(field "$INFO" ok)/$(field "$INFO" result.busy)" = "true/false"

cp "$EVENTS" "$OUT/bridge-events.jsonl" 2>/dev/null
check "the quit is orderly" stop_app
finish
