# Shared by the end-to-end scripts: checks and their tally, waiting, an own
# Xvfb display, the application started with its own home and data folders,
# and finding and measuring its windows. Source it from the repository root.

BUILD_DIR=${BUILD_DIR:-build}
APP="$BUILD_DIR/src/main/kestrivel-zornes-taveo"
OUT=tests/e2e/out
mkdir -p "$OUT"
passed=0
failed=0

check() { # check <name> <command...>
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); return 1; fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

require_app() {
  if [ ! -x "$APP" ]; then echo "FAIL the application is not built: $APP"; failed=$((failed + 1)); finish; fi
  # Only a test build runs page scripts; a product build ignores ZORNES_E2E_SCRIPT.
  # A build of shared libraries carries the switch in the shell's library.
  if ! grep -qa ZORNES_E2E_SCRIPT "$APP" "$BUILD_DIR/src/shell/libzornes_shell.so" 2>/dev/null; then
    echo "FAIL $APP is a product build: configure it with -DZORNES_E2E_AUTOMATION=ON (scripts/test.sh does)"
    failed=$((failed + 1)); finish
  fi
}

WORK=$(mktemp -d)
# The slice watchdog of test builds writes every slice over 50 ms of the core and main threads here.
SLICE_LOG="$WORK/slices.tsv"
APP_PID=""
SESSION_PID=""
XVFB_PID=""
CLEANUPS=()
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  # The launch's process group, led by its session (start_app).
  [ -n "$SESSION_PID" ] && kill -- "-$SESSION_PID" 2>/dev/null
  local step
  for step in "${CLEANUPS[@]}"; do eval "$step"; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  print_slices
  rm -rf "$WORK"
}
trap cleanup EXIT

print_slices() { # the ten longest slices of each thread over the suite's runs; it measures, it fails nothing
  local thread count
  for thread in core main; do
    count=$(grep -c "^$thread	" "$SLICE_LOG" 2>/dev/null)
    echo "watchdog: ${count:-0} slices of the $thread thread over 50 ms$([ "${count:-0}" -gt 0 ] && echo "; the longest:")"
    [ "${count:-0}" -gt 0 ] || continue
    grep "^$thread	" "$SLICE_LOG" | sort -t "	" -k2,2 -g -r | head -10 |
      awk -F "	" '{ printf "watchdog:   %8.1f ms  %s\n", $2, $3 }'
  done
}

start_display() {
  # Each suite's own Xvfb, on a display number it names. Xvfb then takes that display's lock file
  # before it makes any socket, so a display in use is refused and the next one is tried. (With
  # -displayfd it takes no lock, and one started beside a live server was seen to remove that
  # server's socket file, which the sandboxed web process needs to connect: it then crashed.)
  # -noreset: the server does not reset when its last client leaves, so an application started
  # right after another one stopped never meets a display that refuses connections.
  local n
  for n in $(seq 10 98); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_for 10 display_settled "$n"
    if display_is_ours "$n"; then
      export DISPLAY=":$n"
      return 0
    fi
    # Another server took the display first, or ours did not come up.
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  done
  echo "FAIL no free display for Xvfb"
  return 1
}
# display_is_ours <n>: our Xvfb holds display n's lock and answers on it.
display_is_ours() {
  [ "$(tr -dc 0-9 <"/tmp/.X$1-lock" 2>/dev/null)" = "$XVFB_PID" ] && DISPLAY=":$1" xdpyinfo >/dev/null 2>&1
}
display_settled() { ! kill -0 "$XVFB_PID" 2>/dev/null || display_is_ours "$1"; }

mkdir -p "$WORK/home" "$WORK/data" "$WORK/cache"

start_app() { # start_app <page script> <result file> <log file>
  # Software rendering only; WebKit's sandbox needs user namespaces, which a root test run lacks.
  # COMPOSITING=on keeps WebKit's accelerated compositing (on software GL) for measurements.
  local compositing=(WEBKIT_DISABLE_COMPOSITING_MODE=1)
  [ "${COMPOSITING:-off}" = on ] && compositing=(-u WEBKIT_DISABLE_COMPOSITING_MODE)
  env "${compositing[@]}" HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
    LIBGL_ALWAYS_SOFTWARE=1 \
    ZORNES_E2E_SCRIPT="$1" ZORNES_E2E_RESULT="$2" ZORNES_SLICE_LOG="$SLICE_LOG" \
    setsid dbus-run-session -- "$APP" >"$3" 2>&1 &
  # setsid makes the session its own process session and group: its id is SESSION_PID, and
  # every process the launch starts (web processes, buses, workers) is counted in it.
  SESSION_PID=$!
  # The application is the session's child; signals go to it, not to the session.
  APP_PID=""
  wait_for 10 app_started
}
app_started() { APP_PID=$(pgrep -P "$SESSION_PID" -f "$APP" | head -1); [ -n "$APP_PID" ]; }

stop_app() { # stop_app: SIGTERM to the application; it and every process of its launch end
  [ -n "$APP_PID" ] || return 1
  kill -TERM "$APP_PID" 2>/dev/null
  wait_for 30 session_ended
  local ended=$?
  [ $ended -eq 0 ] && APP_PID=""
  forget_dead_a11y_bus
  return $ended
}
session_ended() { ! kill -0 "$APP_PID" 2>/dev/null && { [ -z "$SESSION_PID" ] || [ -z "$(pgrep -s "$SESSION_PID")" ]; }; }

# The accessibility bus of an ended session may leave its address on the display (the server does
# not reset, see start_display), where the next start would find that dead bus; it is removed.
forget_dead_a11y_bus() {
  local address socket
  address=$(xprop -root AT_SPI_BUS 2>/dev/null | sed -n 's/.*= "\(.*\)"$/\1/p')
  socket=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' <<<"$address")
  [ -n "$address" ] && { [ -z "$socket" ] || ! bus_answers "$socket"; } && xprop -root -remove AT_SPI_BUS
  return 0
}
bus_answers() { timeout 5 dbus-send --bus="unix:path=$1" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; }

# A search can come back empty while another window is being destroyed, so an empty answer is asked again.
window_of() {
  local id attempt
  for attempt in 1 2 3; do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    [ "$attempt" = 3 ] || sleep 0.1
  done
  printf '%s\n' "$id"
}
geometry() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} /Map State:/{m=$3} END{print w "x" h " " m}'; }
mapped() { local id; id=$(window_of "$1"); [ -n "$id" ] && [ "$(geometry "$id" | cut -d' ' -f2)" = IsViewable ]; }
not_mapped() { ! mapped "$1"; }

skip_intro() { # skip_intro: Escape on the splash, then the main window is mapped
  wait_for 60 mapped "Kestrivel Zornes" || return 1
  # A key sent before the splash takes input is lost, so Escape is sent again until the main window maps.
  local attempt splash
  for attempt in $(seq 30); do
    splash=$(window_of "Kestrivel Zornes")
    [ -n "$splash" ] && xdotool key --window "$splash" Escape 2>/dev/null
    wait_for 2 mapped "Kestrivel Zornes Taveo" && return 0
  done
  return 1
}

# answer_save <path>: types the path into the mapped save dialog and confirms it; true once the
# dialog is gone. Keys go to the dialog once it holds the input focus; Return goes after the entry's
# completion had a moment with the typed path.
answer_save() {
  local dialog
  dialog=$(window_of "Save File")
  [ -n "$dialog" ] && wait_for 10 holds_focus "$dialog" || return 1
  xdotool key --window "$dialog" ctrl+a
  xdotool type --window "$dialog" --delay 20 "$1"
  sleep 0.5
  xdotool key --window "$dialog" Return
  wait_for 15 not_mapped "Save File"
}
holds_focus() { xdotool windowfocus --sync "$1" 2>/dev/null; [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

# screenshot <window id> <png>: never without an id, where import would wait for a click
screenshot() { [ -n "$1" ] && timeout 30 import -window "$1" "$2" 2>/dev/null; }

# Reads a field of a JSON result file: json <file> <path such as a.b[0]>
json() {
  node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")); const v=eval("r."+process.argv[2]); process.stdout.write(typeof v==="string"?v:JSON.stringify(v));' "$1" "$2" 2>/dev/null
}

# ---- phases: the page script announces a phase in the database's kv table and waits for the
# shell's acknowledgement, so the shell can photograph or act on the window at that moment.
DB=""
db() { sqlite3 -cmd ".timeout 5000" "$DB" "$@"; }
find_db() { DB=$(find "$WORK/data" -name zornes-db.sqlite 2>/dev/null | head -1); [ -n "$DB" ]; }
phase_or_result() { # the page announced the phase, or ended (with its result)
  { [ -n "$DB" ] || find_db; } && [ "$(db "SELECT v FROM kv WHERE k = 'e2e-phase'" 2>/dev/null)" = "$1" ] || test -s "$2"
}
# at_phase <name> <result file> <seconds>: waits for the page's phase; false when the page ended first.
at_phase() {
  wait_for "$3" phase_or_result "$1" "$2" && [ "$(db "SELECT v FROM kv WHERE k = 'e2e-phase'")" = "$1" ]
}
ack() { db "INSERT OR REPLACE INTO kv (k, v) VALUES ('e2e-ack', '$1')"; }
# page_failure <result file>: the page's error and the steps it reached
page_failure() { [ -s "$1" ] && echo "     page: $(json "$1" error)$(json "$1" scriptError) (steps: $(json "$1" steps))"; }
