#!/usr/bin/env bash
# The agent bridge driven as an outside agent drives it, against the real
# application under Xvfb and the fake provider: the token read from the
# discovery file, calls made with curl, the event stream followed by a small
# Node reader. A run is started and followed to its end, its artifacts and
# report read; a second run is steered and cancelled; a schedule is made
# from the first run, paused, resumed, fired and deleted; a mission started
# with a budget is read and stopped; bad input answers a clear error and the
# server keeps answering.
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
fields() { # fields <json text> <path>...: the values joined by "/"
  local text=$1 out="" sep=""; shift
  for path in "$@"; do out+="$sep$(field "$text" "$path")"; sep=/; done
  printf '%s' "$out"
}
refusal() { # refusal <json text>: "code/message" of a refused call
  fields "$1" error.code error.message
}
EVENTS="$WORK/events.jsonl"
# event_seen <event> <runId> [status]: the stream carried that event of that run (messages are compact JSON)
event_seen() {
  grep -F "\"event\":\"$1\"" "$EVENTS" 2>/dev/null | grep -F "\"runId\":\"$2\"" | grep -qF "${3:+\"status\":\"$3\"}"
}

check "the health probe answers" test "$(field "$(curl -s "$URL/v1/health")" ok)" = true
INFO=$(rpc '{"method":"app.info"}')
check "app.info names the application and is idle" test "$(fields "$INFO" result.app result.busy)" = "kestrivel-zornes-taveo/false"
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
check "run.get reads it complete with its artifacts" test "$(fields "$GOT" result.status 'result.artifactCount >= 2')" = "complete/true"
REPORT=$(rpc "{\"method\":\"run.report\",\"params\":{\"runId\":\"$RUN1\"}}")
check "run.report gives its Markdown" test "$(fields "$REPORT" result.status 'result.markdown.includes("**Prompt:** Write 2 short taglines for a corner bakery")')" = "complete/true"
ARTS=$(rpc "{\"method\":\"run.artifacts\",\"params\":{\"runId\":\"$RUN1\",\"includeContent\":true,\"maxChars\":100}}")
check "run.artifacts ranks them with their content" test "$(fields "$ARTS" 'result.artifacts[0].rank' 'result.artifacts[0].content.length <= 100')" = "1/true"
ART_ID=$(field "$ARTS" 'result.artifacts[0].id')
ART=$(rpc "{\"method\":\"artifact.get\",\"params\":{\"artifactId\":\"$ART_ID\"}}")
check "artifact.get reads it whole, naming its run" test "$(fields "$ART" result.runId 'result.content.length === r.result.totalChars')" = "$RUN1/true"
LIST=$(rpc '{"method":"run.list","params":{"query":"bakery"}}')
check "run.list finds it by its prompt" test "$(fields "$LIST" result.total 'result.runs[0].id')" = "1/$RUN1"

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
check "run.get reads it executing, steered" test "$(fields "$GOT" result.status result.live 'result.steering[0]')" = "executing/true/Keep each under six words"
check "a third start is refused busy, naming the run in flight" test "$(fields "$BUSY" error.code 'error.data.activeRunIds[0]')" = "busy/$RUN2"
check "run.cancel answers the run" test "$(field "$CANCEL" result.cancelled)" = "$RUN2"
check "run.finished reaches the stream, cancelled" wait_for 120 event_seen run.finished "$RUN2" cancelled
GOT=$(rpc "{\"method\":\"run.get\",\"params\":{\"runId\":\"$RUN2\"}}")
check "run.get reads it cancelled" test "$(fields "$GOT" result.status result.live)" = "cancelled/false"

# ---- a schedule made from the first run: listed, paused, resumed, fired now, deleted
SCHED=$(rpc "{\"method\":\"schedule.create\",\"params\":{\"runId\":\"$RUN1\",\"name\":\"Nightly taglines\",\"timezone\":\"UTC\",\"recurrence\":{\"kind\":\"daily\",\"time_of_day\":\"03:00\"}}}")
SID=$(field "$SCHED" result.id)
check "schedule.create answers the new schedule" test "$(fields "$SCHED" result.name result.status result.sourceRunId 'result.nextRunAt > 0')" = "Nightly taglines/enabled/$RUN1/true"
LIST=$(rpc '{"method":"schedule.list"}')
check "schedule.list shows it" test "$(fields "$LIST" 'result.schedules.length' 'result.schedules[0].id')" = "1/$SID"
PAUSED=$(rpc "{\"method\":\"schedule.pause\",\"params\":{\"scheduleId\":\"$SID\"}}")
check "schedule.pause answers it paused" test "$(fields "$PAUSED" result.status result.enabled)" = "paused/false"
RESUMED=$(rpc "{\"method\":\"schedule.resume\",\"params\":{\"scheduleId\":\"$SID\"}}")
check "schedule.resume answers it enabled" test "$(fields "$RESUMED" result.status result.enabled)" = "enabled/true"
FIRED=$(rpc "{\"method\":\"schedule.run_now\",\"params\":{\"scheduleId\":\"$SID\"}}")
RUN3=$(field "$FIRED" result.runId)
check "schedule.run_now starts a run" test -n "$RUN3" -a "$(field "$FIRED" result.scheduleId)" = "$SID"
check "the scheduled run finishes, complete" wait_for 300 event_seen run.finished "$RUN3" complete
GOT=$(rpc "{\"method\":\"run.get\",\"params\":{\"runId\":\"$RUN3\"}}")
check "run.get names the schedule and the source prompt" test "$(fields "$GOT" result.scheduleId result.prompt)" = "$SID/Write 2 short taglines for a corner bakery"
LIST=$(rpc '{"method":"schedule.list"}')
check "schedule.list shows its last run" test "$(fields "$LIST" 'result.schedules[0].lastRunId' 'result.schedules[0].lastStatus' 'result.schedules[0].runCount')" = "$RUN3/complete/1"
DELETED=$(rpc "{\"method\":\"schedule.delete\",\"params\":{\"scheduleId\":\"$SID\"}}")
check "schedule.delete answers its id" test "$(field "$DELETED" result.deleted)" = "$SID"
LIST=$(rpc '{"method":"schedule.list"}')
BAD=$(rpc "{\"method\":\"schedule.pause\",\"params\":{\"scheduleId\":\"$SID\"}}")
check "it is gone" test "$(field "$LIST" 'result.schedules.length')/$(field "$BAD" error.code)/$(field "$BAD" error.message)" = "0/not_found/Schedule \`$SID\` not found"

# ---- a mission: a budget-capped run, read while it runs, then stopped
STARTED=$(rpc '{"method":"run.start","params":{"prompt":"Write 2 short taglines for a night market","variants":2,"budgetUsd":1.5,"missionName":"Night market sweep"}}')
RUN4=$(field "$STARTED" result.runId)
check "run.start with a budget answers the mission's budget" test -n "$RUN4" -a "$(field "$STARTED" result.mission.budgetUsd)" = 1.5
# Held by a pause once it executes, so it cannot reach its end on its own before it is read and stopped.
check "the mission's run executes" wait_for 120 event_seen run.progress "$RUN4"
PAUSED=$(rpc "{\"method\":\"run.pause\",\"params\":{\"runId\":\"$RUN4\"}}")
check "run.pause holds the mission's run" test "$(field "$PAUSED" result.paused)" = true
active_mission() { MID=$(field "$(rpc '{"method":"app.info"}')" result.activeMissionId); [ -n "$MID" ] && [ "$MID" != null ]; }
check "app.info names the active mission" wait_for 120 active_mission
MISSION=$(rpc "{\"method\":\"mission.get\",\"params\":{\"missionId\":\"$MID\"}}")
check "mission.get reads it running under its budget" test "$(fields "$MISSION" result.name result.status result.budgetUsd 'result.runIds[0]' 'result.champions.length >= 0')" = "Night market sweep/running/1.5/$RUN4/true"
LIST=$(rpc '{"method":"mission.list"}')
check "mission.list names it active and lists it first" test "$(fields "$LIST" result.activeMissionId 'result.missions[0].id')" = "$MID/$MID"
CANCEL=$(rpc '{"method":"mission.cancel"}')
check "mission.cancel stops it" test "$(fields "$CANCEL" result.missionId result.cancelled)" = "$MID/true"
mission_stopped() { [ "$(field "$(rpc "{\"method\":\"mission.get\",\"params\":{\"missionId\":\"$MID\"}}")" result.status)" = stopped ]; }
check "the mission ends stopped" wait_for 120 mission_stopped
check "mission.progress reaches the stream" wait_for 30 bash -c "grep -F '\"event\":\"mission.progress\"' '$EVENTS' | grep -qF '\"missionId\":\"$MID\"'"
check "its run finishes" wait_for 120 event_seen run.finished "$RUN4"
BAD=$(rpc '{"method":"mission.cancel"}')
check "a second mission.cancel is refused" test "$(refusal "$BAD")" = "rejected/No mission is running."

# ---- bad input answers a clear error, and the server keeps answering
BAD=$(rpc '{"method":"run.list","params":{"limit":1e12}}')
check "a huge limit is refused" test "$(refusal "$BAD")" = 'bad_request/`limit` must be ≤ 500'
BAD=$(rpc '{"method":"run.list","params":{"limit":-1}}')
check "a negative limit is refused" test "$(refusal "$BAD")" = 'bad_request/`limit` must be ≥ 1'
node -e 'process.stdout.write(JSON.stringify({method:"run.get",params:{runId:"x".repeat(1<<20)}}))' >"$WORK/long-id.json"
BAD=$(rpc_file "$WORK/long-id.json")
check "an id of 1 MB is not found" test "$(fields "$BAD" error.code 'error.message.length')" = "not_found/$(((1 << 20) + 16))"
node -e 'process.stdout.write("{\"method\":\"run.get\",\"params\":" + "[".repeat(100000) + "]".repeat(100000) + "}")' >"$WORK/deep.json"
BAD=$(rpc_file "$WORK/deep.json")
check "params nested 100,000 deep are refused" test "$(field "$BAD" error.code)" = bad_request
BAD=$(rpc "{\"method\":\"schedule.create\",\"params\":{\"runId\":\"$RUN1\",\"recurrence\":{\"kind\":\"interval\",\"interval_ms\":1000}}}")
check "a too-short interval is refused" test "$(refusal "$BAD")" = 'bad_request/recurrence.interval_ms must be ≥ 300000 (5 minutes)'
BAD=$(rpc '{"method":"mission.list","params":{"limit":500}}')
check "a mission limit above 200 is refused" test "$(refusal "$BAD")" = 'bad_request/`limit` must be ≤ 200'
BAD=$(rpc '{"method":"run.explode"}')
check "an unknown method lists the known ones" bash -c "grep -q '^Unknown method \`run.explode\`. Known: app.info, artifact.get, ' <<<'$(field "$BAD" error.message)'"
INFO=$(rpc '{"method":"app.info"}')
check "the server still answers" test "$(fields "$INFO" ok result.busy)" = "true/false"

cp "$EVENTS" "$OUT/bridge-events.jsonl" 2>/dev/null
check "the quit is orderly" stop_app
finish
