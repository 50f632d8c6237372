#!/usr/bin/env bash
# Starts the real application under Xvfb with its own home and data folders and
# checks the windows, the hand-over, the page channels and the storage round trip.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP="$BUILD_DIR/src/main/kestrivel-zornes-taveo"
OUT=tests/e2e/out
mkdir -p "$OUT"
passed=0
failed=0
check() { # check <name> <command...>
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

if [ ! -x "$APP" ]; then echo "FAIL the application is not built: $APP"; failed=1; finish; fi

WORK=$(mktemp -d)
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$WORK/home" "$WORK/data" "$WORK/cache"
# Software rendering only; WebKit's sandbox needs user namespaces, which a root test run lacks.
env HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  ZORNES_E2E_SCRIPT="$PWD/tests/e2e/page_checks.js" ZORNES_E2E_RESULT="$WORK/result.json" \
  dbus-run-session -- "$APP" >"$OUT/app.log" 2>&1 &
APP_PID=$!

window_of() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
geometry() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} /Map State:/{m=$3} END{print w "x" h " " m}'; }
wait_for() { # wait_for <seconds> <command...>
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
mapped() { local id; id=$(window_of "$1"); [ -n "$id" ] && [ "$(geometry "$id" | cut -d' ' -f2)" = IsViewable ]; }

wait_for 20 mapped "Kestrivel Zornes"
SPLASH=$(window_of "Kestrivel Zornes")
check "splash is mapped at 960x600" test "$( [ -n "$SPLASH" ] && geometry "$SPLASH")" = "960x600 IsViewable"
check "splash is centred" test "$(xwininfo -id "$SPLASH" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x "," y}')" = "480,240"
not_mapped() { ! mapped "$1"; }
check "main is not mapped during the intro" not_mapped "Kestrivel Zornes Taveo"
sleep 2
import -window "$SPLASH" "$OUT/splash.png" 2>/dev/null

# Skip the intro with Escape.
xdotool key --window "$SPLASH" Escape
check "main is mapped after the skip" wait_for 15 mapped "Kestrivel Zornes Taveo"
MAIN=$(window_of "Kestrivel Zornes Taveo")
check "main is 1400x900" test "$(geometry "$MAIN")" = "1400x900 IsViewable"
check "splash is gone" wait_for 5 bash -c "[ -z \"\$(xdotool search --name '^Kestrivel Zornes\$' 2>/dev/null)\" ]"

check "the page checks ran" wait_for 30 test -s "$WORK/result.json"
cp "$WORK/result.json" "$OUT/result.json" 2>/dev/null
json() { node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")); const v=eval("r."+process.argv[2]); process.stdout.write(typeof v==="string"?v:JSON.stringify(v));' "$WORK/result.json" "$1" 2>/dev/null; }
check "main page has its secret" test "$(json hasBoot)" = true
check "storage round trip page -> core" test "$(json roundTrip)" = true
check "unknown command text" test "$(json notFound.error)" = "Command Intro_finished not found"
check "ACL text" test "$(json acl.error)" = "Command dialog|ask not allowed by ACL"
check "wrong secret refused" test "$(json wrongSecret.error)" = "refused"
check "sandboxed frame sees no secret" test "$(json frame.seen)" = undefined
check "sandboxed frame's command refused" test "$(json frame.reply.error)" = "refused"
check "refusals are logged" grep -q "refused an invoke message" "$OUT/app.log"
sleep 1
import -window "$MAIN" "$OUT/main.png" 2>/dev/null

# An orderly quit on SIGTERM.
kill -TERM "$APP_PID"
check "SIGTERM ends the application" wait_for 15 bash -c "! kill -0 $APP_PID 2>/dev/null"
APP_PID=""
finish
