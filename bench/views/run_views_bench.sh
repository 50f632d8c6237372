#!/usr/bin/env bash
# Opening the artifact viewer on a 1 MB HTML artifact and the task graph's
# frame time at 300 cards while it is panned, in the application under Xvfb
# with software rendering. A first launch stores the run, the second measures.
#
#   BUILD_DIR=build bench/views/run_views_bench.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
require_app
start_display
script() { cat tests/e2e/flow_common.js "bench/views/$1" >"$WORK/$1"; }
script seed_views.js
script measure_views.js
start_app "$WORK/seed_views.js" "$WORK/seed.json" "$WORK/seed.log" || { echo "the application did not start"; exit 1; }
skip_intro || { echo "the main window did not open"; exit 1; }
wait_for 90 test -s "$WORK/seed.json" || { echo "seeding did not end"; exit 1; }
stop_app
start_app "$WORK/measure_views.js" "$WORK/measure.json" "$WORK/measure.log" || { echo "the application did not start"; exit 1; }
skip_intro || { echo "the main window did not open"; exit 1; }
wait_for 180 test -s "$WORK/measure.json" || { echo "measuring did not end"; exit 1; }
stop_app
[ -z "$(json "$WORK/measure.json" error)" ] || { echo "page error: $(json "$WORK/measure.json" error)"; exit 1; }
echo "viewer open on 1 MB HTML (click to frame load), ms: $(json "$WORK/measure.json" viewerOpenMs) median $(json "$WORK/measure.json" viewerOpenMedianMs)"
echo "graph of 300 cards panned every frame: $(json "$WORK/measure.json" graphFrames) frames, mean $(json "$WORK/measure.json" graphFrameMeanMs) ms, p95 $(json "$WORK/measure.json" graphFrameP95Ms) ms"
echo "a plain canvas of the same size filled every frame: mean $(json "$WORK/measure.json" plainFrameMeanMs) ms, p95 $(json "$WORK/measure.json" plainFrameP95Ms) ms"
