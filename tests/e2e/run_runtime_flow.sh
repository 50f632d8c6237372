#!/usr/bin/env bash
# A run routed to the local runtime, in the real application under Xvfb
# against the fake runtime: the connect link opened in the settings, the
# runtime's modes listed, the roles routed onto them, the prompt typed with
# real keys, a refused mode stepped down, and the runtime's answers stored
# under the modes that gave them. Screenshots go to tests/e2e/out/.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
FAKE="$BUILD_DIR/tests/fakes/zornes-fake-runtime"
PROMPT="Write 3 short taglines for a corner bakery"
KEY="kx-e2e-runtime-key-42"
require_app
if [ ! -x "$FAKE" ]; then echo "FAIL the fake runtime is not built: $FAKE"; failed=$((failed + 1)); finish; fi
start_display

# The text class refuses to load: those tasks step down to the runtime's own detection.
"$FAKE" --key "$KEY" --chunk-delay-ms 150 --refuse kestrivel/text.auto=class_not_ready >"$WORK/fake.port" 2>"$OUT/fake-runtime.log" &
FAKE_PID=$!
CLEANUPS+=("kill $FAKE_PID 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
PORT=$(head -1 "$WORK/fake.port")
check "the fake runtime listens" test -n "$PORT"

SCRIPT="$WORK/flow_runtime.js"
{ echo "const RUNTIME_LINK = \"http://127.0.0.1:$PORT/connect#k=$KEY&n=zornes-e2e\";"; cat tests/e2e/flow_common.js tests/e2e/flow_runtime.js; } >"$SCRIPT"
shoot() { sleep 0.2; screenshot "$MAIN" "$OUT/$1.png"; ack "$1"; }

RESULT="$WORK/runtime.json"
start_app "$SCRIPT" "$RESULT" "$OUT/runtime-app.log"
check "main window is up" skip_intro
MAIN=$(window_of "Kestrivel Zornes Taveo")
check "the runtime is connected by its link" at_phase runtime-connected "$RESULT" 90 || { [ -s "$RESULT" ] && echo "     page: $(json "$RESULT" error)"; }
shoot runtime-connected
check "the prompt can be typed" at_phase type "$RESULT" 60 || { [ -s "$RESULT" ] && echo "     page: $(json "$RESULT" error)"; }
xdotool windowfocus --sync "$MAIN" 2>/dev/null
xdotool type --delay 25 "$PROMPT"
xdotool key Return
ack type
check "the run finishes on screen" at_phase runtime-finished "$RESULT" 300 || { [ -s "$RESULT" ] && echo "     page: $(json "$RESULT" error)"; }
shoot runtime-finished
check "the page script ended" wait_for 30 test -s "$RESULT"
cp "$RESULT" "$OUT/flow-runtime.json" 2>/dev/null
field() { json "$RESULT" "$1"; }
check "no page error" test -z "$(field error)"
check "no runtime mode was offered before it answered" grep -q "No Kestrivel runtime mode is available" <<<"$(field availableBefore)"
check "the badge reads offline or unknown first" grep -Eq "^(offline|unknown)$" <<<"$(field statusBefore)"
check "the badge reads online once linked" test "$(field statusAfter)" = "online"
check "the card names the linked runtime" test "$(field subline)" = "OpenAI-compatible runtime provider • http://127.0.0.1:$PORT/v1"
check "the card says the link filled the fields" grep -q "^Filled from the connect link: http://127.0.0.1:$PORT/v1 · key " <<<"$(field health)"
check "the core reports the run complete" test "$(field stored.status)" = complete
check "the tiles show the runtime's text" grep -q "Fake runtime draft" <<<"$(field tiles)"
models=$(node -e 'const r=require(process.argv[1]); process.stdout.write(JSON.stringify(r.stored.models))' "$RESULT")
check "the variants were answered by the stepped-down mode" grep -q '"kestrivel/auto"' <<<"$models"
check "no variant kept the refused mode" bash -c "! grep -q 'kestrivel/text.auto' <<<'$models'"
check "the app presented the link's key" grep -q "POST /v1/chat/completions model=.* key=accepted" "$OUT/fake-runtime.log"
check "the refused text class was asked, then the runtime's detection" bash -c "grep -q 'model=kestrivel/text.auto' '$OUT/fake-runtime.log' && grep -q 'model=kestrivel/auto ' '$OUT/fake-runtime.log'"
check "the quit is orderly" stop_app
check "the key never reached the log" bash -c "! grep -q '$KEY' '$OUT/runtime-app.log'"
finish
