#!/usr/bin/env bash
# Starts the real application under Xvfb with its own home and data folders and
# checks the windows, the hand-over, the page channels and the storage round trip.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
require_app
start_display
# A produced file as the core keeps it in the data folder: a 3x2 PNG under its id.
FILES="$WORK/data/com.zornes.kestrivel.taveo/files"
mkdir -p "$FILES" && convert -size 3x2 xc:red "png:$FILES/$(printf 'ab%.0s' {1..16})" && printf 'image/png' >"$FILES/$(printf 'ab%.0s' {1..16}).type"
start_app "$PWD/tests/e2e/page_checks.js" "$WORK/result.json" "$OUT/app.log"

wait_for 60 mapped "Kestrivel Zornes"
SPLASH=$(window_of "Kestrivel Zornes")
check "splash is mapped at 960x600" test "$( [ -n "$SPLASH" ] && geometry "$SPLASH")" = "960x600 IsViewable"
check "splash is centred" test "$(xwininfo -id "$SPLASH" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x "," y}')" = "480,240"
check "main is not mapped during the intro" not_mapped "Kestrivel Zornes Taveo"
check "the main page starts loading once the intro has drawn" \
  wait_for 30 grep -q "the intro drew its first frame; the main page starts loading" "$OUT/app.log"
sleep 2
screenshot "$SPLASH" "$OUT/splash.png"

# Skip the intro with Escape.
xdotool key --window "$SPLASH" Escape
check "main is mapped after the skip" wait_for 15 mapped "Kestrivel Zornes Taveo"
MAIN=$(window_of "Kestrivel Zornes Taveo")
check "main is 1400x900" test "$(geometry "$MAIN")" = "1400x900 IsViewable"
check "splash is gone" wait_for 15 bash -c "[ -z \"\$(xdotool search --name '^Kestrivel Zornes\$' 2>/dev/null)\" ]"

check "the page checks ran" wait_for 30 test -s "$WORK/result.json"
cp "$WORK/result.json" "$OUT/result.json" 2>/dev/null
check "the page mounted" test "$(json "$WORK/result.json" mounted)" = true
check "the page script was handed the page secret" test "$(json "$WORK/result.json" secretGiven)" = true
check "no page global holds the secret" test "$(json "$WORK/result.json" secretGlobals)" = "[]"
check "the page took its channel functions" test "$(json "$WORK/result.json" channelsLeftOut)" = undefined
check "storage round trip page -> core" test "$(json "$WORK/result.json" roundTrip)" = true
check "unknown command text" test "$(json "$WORK/result.json" notFound.error)" = "Command Intro_finished not found"
check "ACL text" test "$(json "$WORK/result.json" acl.error)" = "Command dialog|ask not allowed by ACL"
check "wrong secret refused" test "$(json "$WORK/result.json" wrongSecret.error)" = "refused"
check "sandboxed frame sees no secret" test "$(json "$WORK/result.json" frame.seen)" = undefined
check "sandboxed frame's command refused" test "$(json "$WORK/result.json" frame.reply.error)" = "refused"
check "a same-origin blob: frame does not load" test "$(json "$WORK/result.json" blobFrame.loaded)" = false
check "a data: frame does not load" test "$(json "$WORK/result.json" dataFrame.loaded)" = false
check "a lone surrogate is refused with what was wrong" \
  test "$(json "$WORK/result.json" loneSurrogate.error.message)" = "the text holds an invalid character"
check "the refused text stored nothing" test "$(json "$WORK/result.json" keptAfterSurrogate)" = true
check "refusals are logged" grep -q "refused an invoke message" "$OUT/app.log"
check "the sentence-model worker loads from the page's files and says the model could not be loaded" \
  bash -c '[[ "$1" == "The sentence model could not be loaded: "* ]]' _ "$(json "$WORK/result.json" embeddingProbe.error)"
BRIDGE_FILE="$WORK/home/.kestrivel-zornes/agent-bridge.json"
check "a stored file is shown by its address" test "$(json "$WORK/result.json" storedFile)" = "3x2"
check "an address of no stored file shows nothing" test "$(json "$WORK/result.json" unknownFile)" = error
check "an address that climbs shows nothing" test "$(json "$WORK/result.json" climbingFile)" = error
check "bridge dialog says it listens" test "$(json "$WORK/result.json" bridge.badge)" = "Listening on localhost"
BRIDGE_URL=$(json "$BRIDGE_FILE" url)
check "bridge dialog shows the discovery file's url" test -n "$BRIDGE_URL" -a "$(json "$WORK/result.json" bridge.url)" = "$BRIDGE_URL"
check "bridge health answers on that url" grep -q '"ok":true' <<<"$(curl -s --max-time 5 "$BRIDGE_URL/v1/health")"
check "bridge dialog closes on Escape" test "$(json "$WORK/result.json" bridge.closed)" = true
check "the context dialog lists the 86 skills" test "$(json "$WORK/result.json" skills.cards)" = 86
check "a muted skill switches on through the core" \
  test "$(json "$WORK/result.json" skills.before)/$(json "$WORK/result.json" skills.after)" = "MUTED/ACTIVE"
check "the skill switches back off" test "$(json "$WORK/result.json" skills.restored)" = MUTED
check "the context dialog closes on Escape" test "$(json "$WORK/result.json" skills.closed)" = true
sleep 1
screenshot "$MAIN" "$OUT/main.png"

# An orderly quit on SIGTERM.
check "SIGTERM ends the application" stop_app
finish
