#!/usr/bin/env bash
# A run from the composer to stored artifacts, in the real application under
# Xvfb against the fake provider: the key entered in the settings, the prompt
# typed with real keys and sent with Enter, the run followed while it streams,
# the database read after the quit, and the run found again after a restart.
# Each task runs as a chunked chain; after the run the engine tab and the
# chain inspector are opened. Screenshots of the empty, running, finished,
# engine, inspector and restored screens go to tests/e2e/out/. A third launch
# sends a tool prompt: the fake model calls three tools, the viewer lists the
# three files, each is saved through its Save action and the save dialog, and
# the saved files are opened with real readers (pdfinfo, pdftotext, file,
# python's zipfile).
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
FAKE="$BUILD_DIR/tests/fakes/zornes-fake-provider"
PROMPT="Write 3 short taglines for a corner bakery"
TOOL_PROMPT="Make a PDF report, a chart and a spreadsheet of the bakery's first-quarter loaf sales"
require_app
if [ ! -x "$FAKE" ]; then echo "FAIL the fake provider is not built: $FAKE"; failed=$((failed + 1)); finish; fi
start_display

# Slow enough that the running screen can be photographed: 12 pieces, 300 ms apart.
"$FAKE" --chunk-delay-ms 300 --chunks 12 >"$WORK/fake.port" 2>"$OUT/fake.log" &
FAKE_PID=$!
CLEANUPS+=("kill $FAKE_PID 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
PORT=$(head -1 "$WORK/fake.port")
check "the fake provider listens" test -n "$PORT"

page_script() { # page_script <flow script> <output>: the helpers and the fake's address in front
  { echo "const FAKE_BASE = \"http://127.0.0.1:$PORT\";"; echo "const TOOL_PROMPT = \"$TOOL_PROMPT\";"; cat tests/e2e/flow_common.js "$1"; } >"$2"
}
shoot() { sleep 0.2; screenshot "$MAIN" "$OUT/$1.png"; ack "$1"; }
# draft_tiles <result file>: how many of the page's tiles show the fake's reply
draft_tiles() { node -e 'const r=require(process.argv[1]); process.stdout.write(String((r.tiles||[]).filter(t=>t.includes("Fake provider draft")).length))' "$1"; }
# launch <flow script> <result file> <log name>: the app with that page script, past its intro
launch() {
  page_script "tests/e2e/$1" "$WORK/$1"
  start_app "$WORK/$1" "$2" "$OUT/$3"
  skip_intro && MAIN=$(window_of "Kestrivel Zornes Taveo")
}

# ---- first launch: send a prompt and follow the run
SEND="$WORK/send.json"
check "main window is up" launch flow_send.js "$SEND" flow-app.log

check "the empty screen is shown" at_phase empty "$SEND" 60 || page_failure "$SEND"
shoot empty
check "the prompt can be typed" at_phase type "$SEND" 90 || page_failure "$SEND"
xdotool windowfocus --sync "$MAIN" 2>/dev/null
xdotool type --delay 25 "$PROMPT"
xdotool key Return
ack type
check "the run streams on screen" at_phase running "$SEND" 120 || page_failure "$SEND"
shoot running
check "the run finishes on screen" at_phase finished "$SEND" 300 || page_failure "$SEND"
shoot finished
check "the run report is shown" at_phase report "$SEND" 60 || page_failure "$SEND"
shoot report
check "the engine tab is shown" at_phase engine "$SEND" 60 || page_failure "$SEND"
shoot engine
check "the chain inspector is shown" at_phase inspector "$SEND" 60 || page_failure "$SEND"
shoot inspector
check "the send script ended" wait_for 30 test -s "$SEND"
cp "$SEND" "$OUT/flow-send.json" 2>/dev/null
field() { json "$SEND" "$1"; }
check "no page error" test -z "$(field error)"
check "the empty screen reads READY" test "$(field headerEmpty)" = "READY"
# Without a keyring the core keeps keys for this session only, and the card says so.
saved_mark="saved"
if [ "$(field keyStorage)" = session ]; then saved_mark="saved for this session"; fi
check "the key panel showed no key, then a saved one" test "$(field keyBefore)/$(field keyAfter)/$(field keyHas)" = "not set/$saved_mark/true"
check "Enter emptied the composer" test "$(field composerAfterSend)" = ""
check "the header names the prompt" test "$(field headerWhileRunning)" = "ZORNES · ${PROMPT:0:40}"
check "a streaming tile shows the provider's text" grep -q "Fake provider" <<<"$(field streamed)"
check "the composer read RUNNING" test "$(field runningMark)" = true
check "three variant tiles at the end" test "$(draft_tiles "$SEND")" -ge 3
check "the done counter counts every task" grep -Eq '^DONE: ([0-9]+)/\1$' <<<"$(field doneAfter)"
check "the core reports the run complete" test "$(field stored.status)" = complete
check "every variant and bred child carries a verdict" node -e 'const v=require(process.argv[1]).evolution.verdicts; process.exit(v.length>=3 && v.every(s=>["pass","fail","skip"].includes(s))?0:1)' "$SEND"
check "the tiles show the verdicts" test "$(field tileMarks)" -ge 3
check "a second generation was bred and graded" node -e 'const e=require(process.argv[1]).evolution; process.exit(e.generations.includes(1)&&e.generations.includes(2)&&e.scores[0]===1&&e.scores[1]===2?0:1)' "$SEND"
check "evolution ended with its reason" grep -Eq '^(plateau|budget|converged|time_budget)$' <<<"$(field evolution.stopped)"
check "the run report shows both generations" grep -q "G1.*G2" <<<"$(field reportBars)"
check "each chunked tile shows its chain's strip" test "$(field strips)" -ge 3
check "a strip reads as one Markovian step" grep -q "^Markovian1 step" <<<"$(field stripText)"
check "the engine tab shows the stored chunk size" test "$(field engineChunkSize)" = "8,000"
check "the inspector replaced the settings" test "$(field settingsClosed)" = true
check "the inspector sums the stored chains" grep -Eq '^[0-9]+ runs · avg efficiency' <<<"$(field inspectorSummary)"
check "the inspector lists the run's chains" test "$(field historyRows)" -ge 3
check "a selected chain shows its chunk" grep -q "Chain · 1 chunk" <<<"$(field chain)"
RUN_ID=$(field runId)

check "the quit is orderly" stop_app
find_db
stored_status=$(db "SELECT json_extract(v, '\$.status') FROM runs WHERE k = '$RUN_ID'")
check "the stored run is complete" test "$stored_status" = complete
stored_prompt=$(db "SELECT json_extract(v, '\$.prompt') FROM runs WHERE k = '$RUN_ID'")
check "the stored run keeps the typed prompt" test "$stored_prompt" = "$PROMPT"
stored_artifacts=$(db "SELECT count(*) FROM artifacts WHERE json_extract(v, '\$.metadata.runId') = '$RUN_ID' AND json_extract(v, '\$.content') LIKE '%Fake provider draft%'")
check "the artifacts are stored with the provider's text" test "${stored_artifacts:-0}" -ge 3
stored_chains=$(db "SELECT count(*) FROM markovian_history WHERE json_extract(v, '\$.prompt') LIKE '[task %' AND json_extract(v, '\$.completed') = 1")
check "the run's chunked chains are stored, completed" test "${stored_chains:-0}" -ge 3
chained_artifacts=$(db "SELECT count(*) FROM artifacts WHERE json_extract(v, '\$.metadata.runId') = '$RUN_ID' AND json_extract(v, '\$.metadata.markovianRunId') IS NOT NULL")
check "the artifacts name their chains" test "${chained_artifacts:-0}" -ge 3
check "the run's tasks are all done" test "$(db "SELECT count(*) FROM runs, json_each(json_extract(runs.v, '\$.tasks')) WHERE runs.k = '$RUN_ID' AND json_extract(json_each.value, '\$.status') <> 'done'")" = 0

# ---- restart: the run is in history with its artifacts
HISTORY="$WORK/history.json"
db "DELETE FROM kv WHERE k IN ('e2e-phase', 'e2e-ack')"
check "main window is up again" launch flow_history.js "$HISTORY" flow-app-restart.log
check "the history is shown" at_phase history "$HISTORY" 60 || page_failure "$HISTORY"
shoot history
check "the history script ended" wait_for 30 test -s "$HISTORY"
cp "$HISTORY" "$OUT/flow-history.json" 2>/dev/null
check "no page error after the restart" test -z "$(json "$HISTORY" error)"
check "the run's tab is restored" test "$(json "$HISTORY" tabRunId)" = "$RUN_ID"
check "its artifacts are shown again" test "$(draft_tiles "$HISTORY")" -ge 3
check "the saved runs list it" test "$(json "$HISTORY" historyRunId)" = "$RUN_ID"
check "its history row says complete" grep -q complete <<<"$(json "$HISTORY" historyRow)"
check "the second quit is orderly" stop_app

# ---- a tool prompt: the model calls three tools and the result lists their files
TOOLS="$WORK/tools.json"
db "DELETE FROM kv WHERE k IN ('e2e-phase', 'e2e-ack')"
check "main window is up for the tool run" launch flow_tools.js "$TOOLS" flow-app-tools.log
check "the tool run's result is shown" at_phase tools "$TOOLS" 240 || page_failure "$TOOLS"
shoot tools
SAVED="$WORK/home/saved"
mkdir -p "$SAVED"
# Each Save opens the save dialog; the file goes where the dialog is told (answer_save).
for index in 0 1 2; do
  check "the Save action $index asks where" at_phase "save-$index" "$TOOLS" 60 || page_failure "$TOOLS"
  check "the save dialog $index opens" wait_for 30 mapped "Save File"
  answer_save "$SAVED/file-$index"
  ack "save-$index"
done
check "the result's download line asks where" at_phase save-link "$TOOLS" 60 || page_failure "$TOOLS"
read -r CLICK_X CLICK_Y <<<"$(db "SELECT v FROM kv WHERE k = 'e2e-click'")"
xdotool mousemove --window "$MAIN" "$CLICK_X" "$CLICK_Y" click 1
check "a click on the download line opens the save dialog" wait_for 30 mapped "Save File" && answer_save "$SAVED/linked"
ack save-link
check "the tool script ended" wait_for 60 test -s "$TOOLS"
cp "$TOOLS" "$OUT/flow-tools.json" 2>/dev/null
tfield() { json "$TOOLS" "$1"; }
check "no page error in the tool run" test -z "$(tfield error)"
check "the tool run ends complete" test "$(tfield status)" = complete
check "the tool run is one done task" test "$(tfield tasks)" = '["task-exec-001:done"]'
check "the result is named after the prompt" test "$(tfield recordName)" = "Execution Result: ${TOOL_PROMPT:0:30}..."
check "the result carries the model's closing text" test "$(tfield closing)" = "The report, the chart and the spreadsheet are made."
check "the result links three stored files" test "$(tfield 'files.length')" = 3
check "the result carries links, not the files' bytes" test "$(tfield contentBytes)" -lt 2000
check "the chart is also shown inline" test "$(tfield 'inlineImages.length')" = 1
# viewer <index> <field>: what the viewer shows of its index-th file
viewer() { tfield "viewerFiles[$1].$2"; }
check "the viewer lists the three files by name" test "$(viewer 0 name)/$(viewer 1 name)/$(viewer 2 name)" = "$(tfield "files[0].name")/$(tfield "files[1].name")/$(tfield "files[2].name")"
for index in 0 1 2; do
  check "the viewer's file $index has a size, a type and a Save action that names it" \
    test -n "$(viewer $index size)" -a -n "$(viewer $index type)" -a "$(viewer $index save)" = "Save $(viewer $index name)"
done
check "the viewer shows the chart as a picture" node -e 'const f=require(process.argv[1]).viewerFiles; process.exit(f.filter(x=>x.image>0).length===1&&f.filter(x=>x.image!==null).length===1?0:1)' "$TOOLS"
check "the viewer shows no Base64 text" test "$(tfield viewerLongestRun)" -lt 40
check "the viewer shows no file address" test "$(tfield viewerShowsAddress)" = false
# saved <extension>: the saved file whose listed name ends so
saved() { node -e 'const f=require(process.argv[1]).viewerFiles; const i=f.findIndex(x=>x.name.endsWith(process.argv[2])); process.stdout.write(i<0?"":process.argv[3]+"/file-"+i)' "$TOOLS" "$1" "$SAVED"; }
linked_index=$(node -e 'const r=require(process.argv[1]); process.stdout.write(String((r.viewerFiles||[]).findIndex(f=>f.name===r.linkedName)))' "$TOOLS")
check "the download line saved the file it names" cmp -s "$SAVED/linked" "$SAVED/file-$linked_index"
PDF_FILE=$(saved .pdf)
check "the saved PDF opens in a PDF reader" grep -q "^Pages:" <<<"$(pdfinfo "${PDF_FILE:-/nonexistent}" 2>&1)"
check "the saved PDF reads back with its sections" grep -q "Bread sold best in March." <<<"$(pdftotext "${PDF_FILE:-/nonexistent}" - 2>&1)"
check "the saved chart is a PNG image" grep -q "PNG image data" <<<"$(file -b "$(saved .png)" 2>&1)"
XLSX_FILE=$(saved .xlsx)
check "the saved workbook opens as a zip with its sheet and rows" python3 - "${XLSX_FILE:-/nonexistent}" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as book:
    assert book.testzip() is None
    assert "xl/worksheets/sheet1.xml" in book.namelist()
    text = "".join(book.read(name).decode() for name in ("xl/sharedStrings.xml", "xl/worksheets/sheet1.xml") if name in book.namelist())
    assert "loaves" in text
PY
check "the page's content policy stops a remote image" test "$(tfield remoteImage)" = "blocked:img-src"
check "the remote image was never asked for" test "$(grep -c remote-probe "$OUT/fake.log")" = 0
check "the finished tool run's graph counts no task queued or running" grep -Eq '^queued 0running 0done [0-9]+$' <<<"$(tfield dagCounters)"
check "the third quit is orderly" stop_app
find_db
TOOL_RUN_ID=$(tfield runId)
check "the stored tool run is complete" test "$(db "SELECT json_extract(v, '\$.status') FROM runs WHERE k = '$TOOL_RUN_ID'")" = complete
finish
