#!/usr/bin/env bash
# Two starts in one desktop session: the second shows the running copy's
# window and ends by itself, with no core of its own; the first window stays,
# and the bridge's discovery file still names the first copy. Without a
# session bus the data folder's lock stops the second copy instead, and the
# lock of a copy that was killed blocks no later start.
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

launch() { # launch <bus address> <log file>
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
    LIBGL_ALWAYS_SOFTWARE=1 DBUS_SESSION_BUS_ADDRESS="$1" "$APP" >"$2" 2>&1 &
}

second_start_ends() { # second_start_ends <bus address> <log file> <what its log says>
  launch "$1" "$2"
  local second=$!
  check "the second start ends by itself" wait_for 30 bash -c "! kill -0 $second 2>/dev/null" || kill "$second" 2>/dev/null
  wait "$second"
  check "the second start ends without an error" test $? -eq 0
  check "the second start says why: $3" grep -q "$3" "$2"
  check "the first copy still runs" kill -0 "$APP_PID"
  check "one main window, still shown" test "$(xdotool search --onlyvisible --name '^Kestrivel Zornes Taveo$' 2>/dev/null | wc -l)" -eq 1
}

launch "$BUS" "$OUT/single-first.log"
APP_PID=$!
check "main window is up" skip_intro
DISCOVERY="$WORK/home/.kestrivel-zornes/agent-bridge.json"
check "the first copy's bridge wrote its discovery file" wait_for 30 test -s "$DISCOVERY"
TOKEN=$(json "$DISCOVERY" token)

second_start_ends "$BUS" "$OUT/single-second.log" "already running in this session"
check "the discovery file still names the first copy" \
  test "$(json "$DISCOVERY" token):$(json "$DISCOVERY" pid)" = "$TOKEN:$APP_PID"

check "the first copy stops on SIGTERM" stop_app
check "its own discovery file goes with it" test ! -e "$DISCOVERY"

# No session bus: every start passes the single-instance check, and the data folder's lock decides.
# The session that ended left its accessibility bus's address on the display, which a desktop without
# a session bus does not have (GTK stumbles over the dead bus when a window closes).
xprop -root AT_SPI_BUS >"$OUT/single-a11y-bus.txt" 2>&1
xprop -root -remove AT_SPI_BUS
NO_BUS="unix:path=$WORK/no-bus"
launch "$NO_BUS" "$OUT/single-nobus-first.log"
APP_PID=$!
check "without a session bus, the main window is up" skip_intro
second_start_ends "$NO_BUS" "$OUT/single-nobus-second.log" "already running (process $APP_PID)"

# A copy killed outright leaves its lock file behind; the next start runs all the same.
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""
check "the killed copy left its lock file" test -n "$(find "$WORK/data" -name instance.lock)"
launch "$NO_BUS" "$OUT/single-nobus-after-kill.log"
APP_PID=$!
check "the start after a killed copy opens its window" skip_intro
check "and it stops on SIGTERM" stop_app
finish
