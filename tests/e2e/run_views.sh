#!/usr/bin/env bash
# The artifact viewer, the download through the save dialog, the task graph of
# a 64-variant run, the task inspector and the run report, in the real
# application under Xvfb. A first launch stores the run (flow_views_seed.js);
# the second looks at it (flow_views.js) while the shell photographs each view
# into tests/e2e/out/ and answers the save dialog. The memory panel shows
# two memories made through the core, one of them markup, as text; the context
# dialog's artifacts tab lists the stored artifacts. A hostile HTML artifact
# proves its script reaches neither the channels nor the main view. A page
# styled from a loopback stand-in for a CDN gets its stylesheet, script, web
# font and image in the live preview, which still reaches no channel, while the
# main page's own policy keeps refusing what it does not allow.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
require_app
start_display

FAKE="$BUILD_DIR/tests/fakes/zornes-fake-provider"
[ -x "$FAKE" ] || { echo "FAIL the fake provider is not built: $FAKE"; exit 1; }
"$FAKE" --chunk-delay-ms 0 --chunks 1 >"$WORK/fake.port" 2>"$OUT/views-fake.log" &
FAKE_PID=$!
CLEANUPS+=("kill $FAKE_PID 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
PORT=$(head -1 "$WORK/fake.port")

# The CDN stand-in: a stylesheet, a script, a web font and an image.
ASSETS="$WORK/assets"
mkdir -p "$ASSETS"
cat >"$ASSETS/site.css" <<'CSS'
@font-face { font-family: "Probe Face"; src: url("probe.ttf") format("truetype"); }
body { margin: 0; background: #0f172a; color: #e2e8f0; font-family: "Probe Face", serif; }
.hero { padding: 40px 48px; background: linear-gradient(135deg, #4f46e5, #0ea5e9); }
h1 { margin: 0; font-size: 52px; color: rgb(250, 204, 21); letter-spacing: 1px; }
#by-script { font-size: 20px; color: #f8fafc; }
.cards { display: grid; grid-template-columns: repeat(3, 1fr); gap: 20px; padding: 28px 48px; }
.card { background: #1e293b; border: 2px solid #38bdf8; border-radius: 14px; padding: 18px; }
.card h2 { margin: 0 0 8px; color: #38bdf8; }
.card img { display: block; width: 100%; border-radius: 8px; }
CSS
echo 'window.assetScript = "ran"; document.addEventListener("DOMContentLoaded", () => { document.getElementById("by-script").textContent = "Added by the CDN script"; });' >"$ASSETS/site.js"
FONT=$(fc-match -f '%{file}' 'DejaVu Serif:bold')
cp "$FONT" "$ASSETS/probe.ttf"
python3 - "$ASSETS/banner.png" <<'PY'
import struct, sys, zlib
width, height = 320, 120
rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (245, 158 - x * 90 // width, 11 + x * 57 // width)) for _ in range(height))
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
python3 tests/e2e/asset_server.py "$ASSETS" >"$WORK/assets.port" 2>"$OUT/views-assets.log" &
ASSETS_PID=$!
CLEANUPS+=("kill $ASSETS_PID 2>/dev/null")
wait_for 10 test -s "$WORK/assets.port"
ASSET_PORT=$(head -1 "$WORK/assets.port")

page_script() {
  { echo "const FAKE_BASE = \"http://127.0.0.1:$PORT\";"; echo "const ASSET_BASE = \"http://127.0.0.1:$ASSET_PORT\";"
    cat tests/e2e/flow_common.js "$1"; } >"$2"
}
shoot() { sleep 0.2; screenshot "$MAIN" "$OUT/views-$1.png"; ack "$1"; }
launch() {
  page_script "tests/e2e/$1" "$WORK/$1"
  start_app "$WORK/$1" "$2" "$OUT/$3"
  # Under a loaded machine the splash can take longer than the helper's Escapes; the main window is what counts.
  skip_intro || wait_for 60 mapped "Kestrivel Zornes Taveo"
  MAIN=$(window_of "Kestrivel Zornes Taveo")
  [ -n "$MAIN" ]
}

# ---- first launch: store the run
SEED="$WORK/seed.json"
check "main window is up" launch flow_views_seed.js "$SEED" views-seed.log
check "the run is stored" wait_for 60 test -s "$SEED"
check "no page error while seeding" test -z "$(json "$SEED" error)"
check "the seeding quit is orderly" stop_app

# ---- second launch: look at it
VIEWS="$WORK/views.json"
find_db
db "DELETE FROM kv WHERE k IN ('e2e-phase', 'e2e-ack')"
check "main window is up again" launch flow_views.js "$VIEWS" views-app.log
for name in grid composer saved-runs viewer-html; do
  check "phase $name" at_phase "$name" "$VIEWS" 90 || page_failure "$VIEWS"
  shoot "$name"
done
check "phase save-dialog" at_phase save-dialog "$VIEWS" 60 || page_failure "$VIEWS"
check "the save dialog opens" wait_for 30 mapped "Save File"
DIALOG=$(window_of "Save File")
check "the save dialog takes the keys" wait_for 10 holds_focus "$DIALOG"
screenshot "$DIALOG" "$OUT/views-save-dialog.png"
# The file goes to the home folder, which the shell's file access may write to.
answer_save "$WORK/home/Landing_page.zip"
ack save-dialog
check "phase refine-pick" at_phase refine-pick "$VIEWS" 60 || page_failure "$VIEWS"
# The page gave the heading's place in the window; the click lands inside the preview frame.
read -r CLICK_X CLICK_Y <<<"$(db "SELECT v FROM kv WHERE k = 'e2e-click'")"
xdotool mousemove --window "$MAIN" "$CLICK_X" "$CLICK_Y" click 1
ack refine-pick
check "phase refine-review" at_phase refine-review "$VIEWS" 90 || page_failure "$VIEWS"
shoot refine-review
for name in viewer-styled viewer-md graph inspector report context-artifacts memory; do
  check "phase $name" at_phase "$name" "$VIEWS" 90 || page_failure "$VIEWS"
  shoot "$name"
done
check "the views script ended" wait_for 60 test -s "$VIEWS"
cp "$VIEWS" "$OUT/views.json" 2>/dev/null
field() { json "$VIEWS" "$1"; }
check "no page error" test -z "$(field error)"
check "the preview frame has scripts but not the page's origin" test "$(field previewSandbox)" = "allow-scripts allow-forms allow-popups allow-modals"
check "the artifact's script ran in its frame" test "$(field hostile.timeout)" != true -a -n "$(field hostile.core)"
check "it cannot read the page's boot globals" test "$(field hostile.boot)" = blocked
check "its channel call is refused" test "$(field hostile.core.ok)" != true
check "it wrote nothing" test "$(field hostileWrote)" = null
check "it did not navigate the main view" test "$(field pageUrlKept)" = true
check "a page that names no charset reads as UTF-8" test "$(field hostile.charset)" = UTF-8 -a "$(field hostile.heading)" = "Fresh bread daily — café"
check "the preview is a document of its own address" grep -Eq '^zornes://preview/[0-9a-f]{32}$' <<<"$(field previewAddress)"
check "the styled page reported from its preview" test "$(field styled.timeout)" != true -a -n "$(field styled.color)"
check "its CDN stylesheet styled it" test "$(field styled.color)" = "rgb(250, 204, 21)"
check "its CDN script ran" test "$(field styled.script)" = ran -a "$(field styled.scriptText)" = "Added by the CDN script"
check "its CDN web font loaded" test "$(field styled.font)" = loaded
check "its CDN image loaded" test "$(field styled.image)" = 320
visited() { grep -q "^visit $1\$" "$OUT/views-assets.log"; }
for asset in /site.css /site.js /probe.ttf /banner.png; do
  check "the CDN stand-in served $asset" visited "$asset"
done
check "the styled preview has no storage of the page's origin" test "$(field styled.storage)" = blocked
check "nor the page's globals" test "$(field styled.boot)" = blocked
check "its channel call is refused" test -n "$(field styled.core)" -a "$(field styled.core.ok)" != true
check "it wrote nothing" test "$(field styledWrote)" = null
check "the main page still refuses an outside image" test "$(field mainPageImage)" = refused
check "which never reached the server" bash -c "! grep -q 'from=main-page' '$OUT/views-assets.log'"
check "the marks row shows the verdict and the judge" grep -q "VERIFIED ✓JUDGE WINNER" <<<"$(field viewerMarks)"
check "Markdown injected no image" test "$(field markdownImages)" = 0
check "raw markup shows as text" grep -q "<img src=x onerror=alert(1)> stays text" <<<"$(field markdownText)"
check "the window's page is 1400 px wide" grep -q "^1400x" <<<"$(field viewport)"
check "with attachments, Send stays inside the composer's card" test "$(field sendInsideCard)" = true
check "the composer's footer shows the spend estimate" test "$(field estimateShown)" = true
check "the composer's footer stays on one line" test "$(field footerOneLine)" = true || echo "     footer: $(field footerItems)"
saved_rows=$(node -e 'const r=require(process.argv[1]); const rows=r.savedRunLabels||[]; process.stdout.write(String(rows.length>0 && rows.every(l=>!l.cut && l.width>=320)))' "$VIEWS")
check "each saved run shows its whole prompt" test "$saved_rows" = true || echo "     rows: $(field savedRunLabels)"
check "the graph's tip leaves its counters clear" test "$(field graphTipOverCounters)" = 0
check "the graph has 64 variants and 3 phase cards" test "$(field graphCards)" = 67
check "the inspector shows the failed task" grep -q "Failed" <<<"$(field inspector)"
check "a drag each way was compared at one moment of the animation" test "$(field panCleanWays)" = 2
check "a dragged graph shows what drawing it anew shows" test "$(field panPixelsDiffering)" = 0
check "the report shows the verified rate and spend" grep -q "75%.*\$0.042" <<<"$(field report)"
check "the refine chose the clicked heading" test "$(field refineSelector)" = "#hero"
check "the review shows the fake's rewrite" grep -q "Refined by the fake provider" <<<"$(field refineAfter)"
check "the applied rewrite was saved to the artifact" grep -q "Refined by the fake provider" <<<"$(field refineStored)"
check "the artifacts tab counts the stored artifacts" grep -Eq "^Artifacts \([1-9][0-9]*\)$" <<<"$(field contextArtifactsLabel)"
check "the artifacts tab lists them under its heading" test "$(field contextArtifactsHeading)" = "Saved artifacts"
check "each stored artifact shows its mention and version" grep -q '"@artifact:[^"]* · v[0-9]* · ' <<<"$(field contextArtifactRows)"
check "the memory panel lists both memories" test "$(field memoryCount)" = "2 memories"
check "a memory's markup shows as text" grep -q "<img src=x onerror=alert(1)> stays text in memory" <<<"$(field memoryRows)"
check "the memory panel injected no image" test "$(field memoryImages)" = 0
check "the download was saved as a bundle" grep -q "^Saved .zip with 0 include(s) · 1 include(s) skipped (CORS)$" <<<"$(field downloadStatus)"
ZIP="$WORK/home/Landing_page.zip"; [ -f "$ZIP" ] || ZIP=""
check "the bundle is on disk" test -n "$ZIP"
if [ -n "$ZIP" ]; then
  check "it holds the page and the manifest" test "$(unzip -Z1 "$ZIP" | tr '\n' ' ')" = "index.html MANIFEST.txt "
  check "the page is the artifact" grep -q "Fresh bread daily" <<<"$(unzip -p "$ZIP" index.html)"
  check "the local include was refused" grep -q "\[link\] http://127.0.0.1:9/x.css  (refused: local or private address)" <<<"$(unzip -p "$ZIP" MANIFEST.txt)"
  rm -f "$ZIP"
fi
check "the quit is orderly" stop_app
finish
