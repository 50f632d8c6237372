#!/usr/bin/env bash
# A research run in the real application under Xvfb against the fake provider
# and the fake web on loopback: the search address points at the fake web,
# the forage reads its pages (robots honoured, its own user agent), and the
# finished report shows the sources it cites. A screenshot of the finished
# screen goes to tests/e2e/out/.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
FAKE="$BUILD_DIR/tests/fakes/zornes-fake-provider"
FAKE_WEB="$BUILD_DIR/tests/fakes/zornes-fake-web"
PROMPT="Research sourdough starter hydration and proofing"
require_app
for program in "$FAKE" "$FAKE_WEB"; do
  if [ ! -x "$program" ]; then echo "FAIL not built: $program"; failed=$((failed + 1)); finish; fi
done
start_display

"$FAKE" --chunk-delay-ms 20 --chunks 3 >"$WORK/fake.port" 2>"$OUT/research-fake.log" &
CLEANUPS+=("kill $! 2>/dev/null")
"$FAKE_WEB" >"$WORK/web.port" 2>"$OUT/research-web.log" &
CLEANUPS+=("kill $! 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
wait_for 10 test -s "$WORK/web.port"
PORT=$(head -1 "$WORK/fake.port")
WEB_PORT=$(head -1 "$WORK/web.port")
check "the fakes listen" test -n "$PORT" -a -n "$WEB_PORT"


RESULT="$WORK/research.json"
{ echo "const FAKE_BASE = \"http://127.0.0.1:$PORT\"; const WEB_BASE = \"http://127.0.0.1:$WEB_PORT\";"
  cat tests/e2e/flow_common.js tests/e2e/flow_research.js; } >"$WORK/flow_research.js"
# The fake web is on loopback, which the product never reads unless told.
export ZORNES_WEB_ALLOW_LOOPBACK=1
start_app "$WORK/flow_research.js" "$RESULT" "$OUT/research-app.log"
skip_intro && MAIN=$(window_of "Kestrivel Zornes Taveo")
check "main window is up" test -n "${MAIN:-}"
check "the prompt can be typed" at_phase type "$RESULT" 90
xdotool windowfocus --sync "$MAIN" 2>/dev/null
xdotool type --delay 20 "$PROMPT"
xdotool key Return
ack type
check "the research run finishes" at_phase finished "$RESULT" 360
sleep 0.2; screenshot "$MAIN" "$OUT/research-finished.png"; ack finished
check "the page script ended" wait_for 30 test -s "$RESULT"
cp "$RESULT" "$OUT/flow-research.json" 2>/dev/null
field() { json "$RESULT" "$1"; }
check "no page error" test -z "$(field error)"
check "the plan preview promised the forage the run made" test "$(field previewForage)" = true
check "the run completed" test "$(field status)" = complete
check "the forage read pages" test "$(field forageFetched)" -ge 3
check "the report lists its sources" test "$(field sourcesInArtifacts)" = true
check "the sources are shown on screen" test "$(field shownSources)" = true
check "the fake web saw robots.txt once" test "$(grep -c 'visit /robots.txt ' "$OUT/research-web.log")" = 1
check "the disallowed page was never read" test "$(grep -c 'visit /private' "$OUT/research-web.log")" = 0
check "every visit carried our user agent" test "$(grep -vc 'ua=KestrivelZornesTaveo/1.0 (+research forage; respects robots)' "$OUT/research-web.log")" = 0
check "the quit is orderly" stop_app
finish
