#!/usr/bin/env bash
# The settings in the real application under Xvfb. A first launch on a fresh
# data folder shows the welcome tour and the first tip, finds an update on a
# loopback host whose manifest is signed with the key the feed setting names
# (the banner shows), photographs every settings tab in both themes, and moves
# one run setting. A second launch finds the setting kept, ignores a manifest
# with a bad signature (no banner), and runs a prompt that asks for more
# variants than the setting allows. Screenshots go to tests/e2e/out/settings-*.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
FAKE="$BUILD_DIR/tests/fakes/zornes-fake-provider"
HOST="$BUILD_DIR/tests/fakes/zornes-fake-update-host"
PROMPT="Write 5 short taglines for a corner bakery"
require_app
for program in "$FAKE" "$HOST"; do
  if [ ! -x "$program" ]; then echo "FAIL not built: $program"; failed=$((failed + 1)); finish; fi
done
start_display

"$FAKE" >"$WORK/fake.port" 2>"$OUT/settings-fake.log" &
CLEANUPS+=("kill $! 2>/dev/null")
"$HOST" >"$WORK/good.out" 2>"$OUT/settings-update-good.log" &
CLEANUPS+=("kill $! 2>/dev/null")
"$HOST" --bad-signature >"$WORK/bad.out" 2>"$OUT/settings-update-bad.log" &
CLEANUPS+=("kill $! 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
wait_for 10 grep -q . <(sed -n 2p "$WORK/good.out")
wait_for 10 grep -q . <(sed -n 2p "$WORK/bad.out")
PORT=$(head -1 "$WORK/fake.port")
check "the fakes listen" test -n "$PORT" -a -n "$(sed -n 2p "$WORK/good.out")" -a -n "$(sed -n 2p "$WORK/bad.out")"

shoot() { sleep 0.2; screenshot "$MAIN" "$OUT/settings-$1.png"; ack "$1"; }
page_script() { # page_script <flow script> <output>
  {
    echo "const UPDATE_BASE = \"http://127.0.0.1:$(sed -n 1p "$WORK/good.out")\";"
    echo "const UPDATE_KEY = \"$(sed -n 2p "$WORK/good.out")\";"
    echo "const UPDATE_BAD_BASE = \"http://127.0.0.1:$(sed -n 1p "$WORK/bad.out")\";"
    echo "const UPDATE_BAD_KEY = \"$(sed -n 2p "$WORK/bad.out")\";"
    echo "const FAKE_BASE = \"http://127.0.0.1:$PORT\";"
    echo "const PROMPT = \"$PROMPT\";"
    cat tests/e2e/flow_common.js "$1"
  } >"$2"
}
launch() {
  page_script "tests/e2e/$1" "$WORK/$1"
  start_app "$WORK/$1" "$2" "$OUT/$3"
  skip_intro || wait_for 60 mapped "Kestrivel Zornes Taveo"
  MAIN=$(window_of "Kestrivel Zornes Taveo")
  [ -n "$MAIN" ]
}

# ---- first launch: tour, tip, a good update, every tab in both themes, a run setting
FIRST="$WORK/first.json"
check "main window is up" launch flow_settings.js "$FIRST" settings-app.log
for name in tour tip update-good; do
  check "phase $name" at_phase "$name" "$FIRST" 90 || page_failure "$FIRST"
  shoot "$name"
done
for theme in light dark; do
  for tab in model-routing api-keys engine zorne local-models guidance updates; do
    check "phase $theme-$tab" at_phase "$theme-$tab" "$FIRST" 60 || page_failure "$FIRST"
    shoot "$theme-$tab"
  done
done
check "phase zorne-changed" at_phase zorne-changed "$FIRST" 60 || page_failure "$FIRST"
shoot zorne-changed
check "the first script ended" wait_for 30 test -s "$FIRST"
cp "$FIRST" "$OUT/settings-first.json" 2>/dev/null
f() { json "$FIRST" "$1"; }
check "no page error" test -z "$(f error)"
check "the tour opens a fresh profile on its first step" test "$(f tourShown)/$(f tourStep)" = "true/Step 1 of 4"
check "Continue moves the tour on" test "$(f tourStepAfterContinue)" = "Step 2 of 4"
check "Escape ends the tour for good" test "$(f onboarding)" = "true"
check "the first tip follows the tour" test "$(f firstTip)" = first_launch
check "the first tip leaves the composer clear" test "$(f firstTipOverComposer)" = 0
heights=$(node -e 'const r=require(process.argv[1]); process.stdout.write(String(new Set(Object.values(r.settingsHeights||{})).size))' "$FIRST")
check "the settings dialog keeps one height on every tab" test "$heights" = 1 || echo "     heights: $(f settingsHeights)"
check "the routing tip shows with the settings open" test "$(f settingsTip)" = cloud_models_first_open
check "the signed manifest announces its version" grep -q "(v0.1.16)." <<<"$(f updateStatus)"
check "the banner offers it" grep -q "Update available" <<<"$(f banner)"
check "Later stores a deferral" test -n "$(f deferred)"
check "both themes were photographed" test "$(f themes)" != ""
check "the slider stored the run setting" test "$(f variantMaxShown)/$(f variantMaxStored)" = "2/2"
check "the first quit is orderly" stop_app
find_db
check "the run setting is in storage" test "$(db "SELECT json_extract(v, '\$.variantMax') FROM kv WHERE k = 'kestrivel_zorne_settings_v1'")" = 2

# ---- second launch: the setting kept and applied, a bad signature ignored
NEXT="$WORK/next.json"
db "DELETE FROM kv WHERE k IN ('e2e-phase', 'e2e-ack')"
check "main window is up again" launch flow_settings_next.js "$NEXT" settings-app-next.log
for name in zorne-kept update-bad run; do
  check "phase $name" at_phase "$name" "$NEXT" 300 || page_failure "$NEXT"
  shoot "$name"
done
check "the second script ended" wait_for 30 test -s "$NEXT"
cp "$NEXT" "$OUT/settings-next.json" 2>/dev/null
n() { json "$NEXT" "$1"; }
check "no page error after the restart" test -z "$(n error)"
check "no tour on the second start" test "$(n tourShown)" = false
check "the run setting is shown as kept" test "$(n variantMaxShown)" = 2
check "a badly signed manifest is up to date, not newer" grep -q "^Up to date" <<<"$(n updateStatus)"
check "the page says why its version was ignored" grep -q "signature did not verify" <<<"$(n rejected)"
check "no banner for it" test "$(n bannerAfterBad)" = false
check "the run planned two variants though five were asked for" test "$(n variantTasks)" = 2
drafts=$(node -e 'const r=require(process.argv[1]); process.stdout.write(String((r.tiles||[]).filter(t=>t.includes("Fake provider draft")).length))' "$NEXT")
check "their drafts and the synthesis are shown" test "$drafts" = "$(n planTasks)"
check "the run completed" test "$(n status)" = complete
check "the second quit is orderly" stop_app
finish
