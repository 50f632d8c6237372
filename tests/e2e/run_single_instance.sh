#!/usr/bin/env bash
# Two starts in one desktop session: the second shows the running copy's
# window and ends by itself, with no core of its own; the first window stays,
# and the bridge's discovery file still names the first copy.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
require_app
start_display

# One session bus for both starts, as a desktop session has.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$WORK/bus.address" 4>"$WORK/bus.pid"
BUS=$(head -1 "$WORK/bus.address")
CLEANUPS+=("kill $(head -1 "$WORK/bus.pid") 2>/dev/null")
check "a session bus runs" test -n "$BUS"

launch() { # launch <log file>
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
    LIBGL_ALWAYS_SOFTWARE=1 DBUS_SESSION_BUS_ADDRESS="$BUS" "$APP" >"$1" 2>&1 &
}

launch "$OUT/single-first.log"
APP_PID=$!
check "main window is up" skip_intro
DISCOVERY="$WORK/home/.kestrivel-zornes/agent-bridge.json"
check "the first copy's bridge wrote its discovery file" wait_for 30 test -s "$DISCOVERY"
TOKEN=$(json "$DISCOVERY" token)

launch "$OUT/single-second.log"
SECOND_PID=$!
check "the second start ends by itself" wait_for 30 bash -c "! kill -0 $SECOND_PID 2>/dev/null"
wait "$SECOND_PID"
check "the second start ends without an error" test $? -eq 0
check "the second start says it handed over" grep -q "already running in this session" "$OUT/single-second.log"
check "the first copy still runs" kill -0 "$APP_PID"
check "one main window, still shown" test "$(xdotool search --onlyvisible --name '^Kestrivel Zornes Taveo$' 2>/dev/null | wc -l)" -eq 1
check "the discovery file still names the first copy" \
  test "$(json "$DISCOVERY" token):$(json "$DISCOVERY" pid)" = "$TOKEN:$APP_PID"

check "the first copy stops on SIGTERM" stop_app
check "its own discovery file goes with it" test ! -e "$DISCOVERY"
finish
