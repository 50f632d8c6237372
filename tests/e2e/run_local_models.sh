#!/usr/bin/env bash
# Local models in the real application under Xvfb: the model hub is a loopback
# server holding a tiny model made by tests/fakes/tiny_causal_model.py; the
# Local Models tab downloads it (checked file by file), the page's engine
# worker loads it with the ONNX WebAssembly runtime shipped with the page, and
# the model shows as loaded, a run routed to it completes with its words
# (the core's local dispatch reaching the page's engine), and it shows as
# cached after an unload. Screenshots go to
# tests/e2e/out/local-models-*.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
require_app
start_display

npx esbuild tests/fakes/modelHubMain.ts --bundle --platform=node --format=esm --log-level=warning --outfile="$WORK/hub.mjs"
node "$WORK/hub.mjs" tests/fakes/tiny_causal_model.py The tiny model answers from this machine offline >"$WORK/hub.address" 2>"$OUT/local-models-hub.log" &
HUB_PID=$!
CLEANUPS+=("kill $HUB_PID 2>/dev/null")
wait_for 30 test -s "$WORK/hub.address"
HUB=$(head -1 "$WORK/hub.address")
check "the loopback hub listens" test -n "$HUB"

shoot() { sleep 0.2; screenshot "$MAIN" "$OUT/local-models-$1.png"; ack "$1"; }
RESULT="$WORK/local.json"
{ echo "const HUB_BASE = \"$HUB\";"; cat tests/e2e/flow_common.js tests/e2e/flow_local_models.js; } >"$WORK/flow.js"
start_app "$WORK/flow.js" "$RESULT" "$OUT/local-models-app.log"
skip_intro || wait_for 60 mapped "Kestrivel Zornes Taveo"
MAIN=$(window_of "Kestrivel Zornes Taveo")
check "main window is up" test -n "$MAIN"
find_db
for name in tab loaded run unloaded; do
  check "phase $name" at_phase "$name" "$RESULT" 300 || page_failure "$RESULT"
  shoot "$name"
done
check "the script ended" wait_for 30 test -s "$RESULT"
cp "$RESULT" "$OUT/local-models.json" 2>/dev/null
r() { json "$RESULT" "$1"; }
check "no page error" test -z "$(r error)"
check "the page has cache storage, workers and WebAssembly" test "$(r pageHas.caches)/$(r pageHas.worker)/$(r pageHas.wasm)" = "true/true/true"
check "the engine worker starts in the web view and answers" test "$(r workerAnswer)" = "The engine holds no model: not initialized."
check "ten model cards" test "$(r cards)" = 10
check "the download asks first" grep -q "This will download about 1600 MB to run the model locally." <<<"$(r question)"
check "the model was downloaded and loaded" test "$(r outcome)" = loaded
check "the page fetched the weights from the hub once" test "$(grep -c "^GET onnx-community/Qwen2.5-1.5B-Instruct/onnx/model_q4f16.onnx" "$OUT/local-models-hub.log")" = 1
check "the journal records it complete, in the page and in the core" test "$(node -e 'const r=require(process.argv[1]); const j=JSON.parse(r.coreJournal||"[]"); process.stdout.write(String(r.journal.some(e=>e.isComplete) && j.some(e=>e.isComplete)))' "$RESULT")" = true
check "the files are kept under the storage prefix" grep -q "webllm/model" <<<"$(r cacheNames)"
check "the registry lists the resident local model as available" test "$(r localAvailable)" = true
check "a run on it completes" test "$(r runStatus)" = complete
check "the run holds the local model's words" grep -q "The tiny model answers from this machine offline" <<<"$(r tiles)"
check "after unloading it shows as cached" grep -q Cached <<<"$(r afterUnload)"
check "the quit is orderly" stop_app
finish
