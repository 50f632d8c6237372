# Sourced by the soak scripts from the repository root, after tests/e2e/lib.sh:
# starts the application on its own display with every provider pointed at the
# fake provider (started with the given options), and reads the agent bridge's
# address and token, and follows its event stream (into $EVENTS). Defines rpc,
# field and run_once for the scripts. PAGE_SCRIPTS names page script files put
# in front of the setup script (they may start work that outlives it).
#   start_bridge_app [fake provider options...]
FAKE=${FAKE:-"$BUILD_DIR/tests/fakes/zornes-fake-provider"}

start_bridge_app() {
  [ -x "$FAKE" ] || { echo "not built: $FAKE"; exit 1; }
  "$FAKE" "$@" >"$WORK/fake.port" 2>"$WORK/fake.log" &
  CLEANUPS+=("kill $! 2>/dev/null")
  wait_for 10 test -s "$WORK/fake.port" || { echo "the fake provider did not start"; exit 1; }
  local setup="$WORK/bridge_setup.js"
  { echo "const FAKE_BASE = \"http://127.0.0.1:$(head -1 "$WORK/fake.port")\";"; cat tests/e2e/flow_common.js ${PAGE_SCRIPTS:-} tests/e2e/bridge_setup.js; } >"$setup"
  start_app "$setup" "$WORK/setup.json" "$WORK/app.log"
  skip_intro || { echo "the main window did not show"; exit 1; }
  wait_for 60 test -s "$WORK/setup.json" || { echo "the page did not set the fake provider"; exit 1; }
  local discovery="$WORK/home/.kestrivel-zornes/agent-bridge.json"
  wait_for 30 test -s "$discovery" || { echo "no bridge discovery file"; exit 1; }
  TOKEN=$(json "$discovery" token)
  URL=$(json "$discovery" url)
  EVENTS="$WORK/events.jsonl"
  node tests/e2e/bridge_events.cjs "$URL" "$TOKEN" "$EVENTS" 86400 &
  CLEANUPS+=("kill $! 2>/dev/null")
  wait_for 10 grep -qs '"stream":200' "$EVENTS" || { echo "the bridge's event stream did not open"; exit 1; }
}

rpc() { curl -s --max-time 60 -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" --data-binary "$1" "$URL/v1/rpc"; }
field() { printf '%s' "$1" | node -e 'const r=JSON.parse(require("fs").readFileSync(0,"utf8")); const v=eval("r."+process.argv[1]); process.stdout.write(typeof v==="string"?v:JSON.stringify(v));' "$2" 2>/dev/null; }

LAST_RUN=""
# run_once <run.start params as JSON>: the run's final status, as its "run.finished" event tells it (or
# "timeout" after 10 minutes); its id in LAST_RUN. Only the stream's tail is read, so that a long soak
# does not slow down as the file grows.
run_once() {
  local started id line=""
  started=$(rpc "{\"method\":\"run.start\",\"params\":$1}")
  [[ $started =~ \"runId\":\"([^\"]+)\" ]] || { echo "refused: ${started:0:300}"; return; }
  id=${BASH_REMATCH[1]}
  LAST_RUN=$id
  for _ in $(seq 6000); do
    line=$(tail -c 262144 "$EVENTS" | grep -F '"event":"run.finished"' | grep -F "\"runId\":\"$id\"" | tail -1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  if [[ $line =~ \"status\":\"([a-z_]+)\" ]]; then echo "${BASH_REMATCH[1]}"; else echo timeout; fi
}
