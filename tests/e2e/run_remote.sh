#!/usr/bin/env bash
# The phone remote as a person meets it, against the real application under
# Xvfb and the fake provider: the desktop turns the remote on, headless
# Chromium at a phone's size plays the phone (tests/e2e/remote_phone.cjs) and
# loads "/controller" on loopback, pairs over the relay and the data channel,
# sends a prompt and follows its run to the end; a second browser without the
# token is refused; bad input gets a clear error on the phone; turning the
# remote off closes the phone's channel. Screenshots: tests/e2e/out/remote-*.
#
# The run has a network namespace of its own: loopback, and a default route
# into a device that carries nothing, whose address is the LAN address the
# remote finds and puts into its QR code. No packet leaves the machine, the
# public STUN host of either side included.
set -uo pipefail
cd "$(dirname "$0")/../.."
LAN_IP=10.250.0.2
if [ -z "${ZORNES_REMOTE_NETNS:-}" ]; then
  for namespace in "unshare --net" "unshare --user --map-root-user --net"; do
    if $namespace true 2>/dev/null; then ZORNES_REMOTE_NETNS=1 exec $namespace bash "$0" "$@"; fi
  done
  echo "FAIL no network namespace can be made here (unshare --net)"; exit 1
fi
ip link set lo up
ip tuntap add mode tun dev zornes0
ip addr add "$LAN_IP/24" dev zornes0
ip link set zornes0 up
ip route add default via 10.250.0.1 dev zornes0
source tests/e2e/lib.sh
FAKE="$BUILD_DIR/tests/fakes/zornes-fake-provider"
PHONE_STEPS=${PHONE_STEPS:-load,pair,refused,bad,send,off}
require_app
if [ ! -x "$FAKE" ]; then echo "FAIL the fake provider is not built: $FAKE"; failed=$((failed + 1)); finish; fi
if ! command -v chromium >/dev/null; then echo "FAIL chromium is not installed (scripts/setup.sh)"; failed=$((failed + 1)); finish; fi
start_display

"$FAKE" >"$WORK/fake.port" 2>"$OUT/remote-fake.log" &
CLEANUPS+=("kill $! 2>/dev/null")
wait_for 10 test -s "$WORK/fake.port"
PORT=$(head -1 "$WORK/fake.port")
check "the fake provider listens" test -n "$PORT"

SETUP="$WORK/remote_setup.js"
{ echo "const FAKE_BASE = \"http://127.0.0.1:$PORT\";"; cat tests/e2e/flow_common.js tests/e2e/remote_setup.js; } >"$SETUP"
RESULT="$WORK/setup.json"
start_app "$SETUP" "$RESULT" "$OUT/remote-app.log"
check "main window is up" skip_intro
MAIN=$(window_of "Kestrivel Zornes Taveo")
check "the desktop turned the remote on" at_phase remote-on "$RESULT" 90 || page_failure "$RESULT"
STATUS=$(db "SELECT v FROM kv WHERE k = 'e2e-remote-status'")
CONTROLLER=$(printf '%s' "$STATUS" | node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(0,"utf8")).controller_url)' 2>/dev/null)
check "the controller address names the LAN address and a 64-character token" bash -c "[[ '$CONTROLLER' =~ ^http://${LAN_IP//./\\.}:[0-9]+/controller\\?token=[0-9a-f]{64}\$ ]]"
screenshot "$MAIN" "$OUT/remote-desktop-on.png"
# The phone opens the address of the QR code as it is.
ORIGIN=${CONTROLLER%%/controller*}
TOKEN=${CONTROLLER##*token=}

# ---- the route: the page only with the token, the same bytes as built
curl -s --max-time 10 -o "$WORK/page.html" -w '%{http_code}' "$CONTROLLER" >"$WORK/page.code"
check "the controller page is served with the token" test "$(cat "$WORK/page.code")" = 200
check "it is the page the build embedded" cmp -s "$WORK/page.html" "$BUILD_DIR/src/main/kestrivel-zornes-taveo_controller/controller.html"
for target in "/controller" "/controller?token=" "/controller?token=$(printf '0%.0s' $(seq 64))" "/controller?token=${TOKEN}x"; do
  code=$(curl -s --max-time 10 -o "$WORK/refused.body" -w '%{http_code}' "$ORIGIN$target")
  check "GET ${target:0:30}… is refused, with nothing in the body" test "$code/$(wc -c <"$WORK/refused.body")" = "403/0"
done

# ---- the phone
node tests/e2e/remote_phone.cjs "$CONTROLLER" "$OUT" "$WORK" "$PHONE_STEPS" >"$OUT/remote-phone.log" 2>&1 &
PHONE_PID=$!
CLEANUPS+=("kill $PHONE_PID 2>/dev/null")
PHONE="$WORK/phone.json"
phone() { json "$PHONE" "$1"; }
if [[ ",$PHONE_STEPS," == *,pair,* ]]; then
  wait_for 120 bash -c "test -e '$WORK/phone-paired' || ! kill -0 $PHONE_PID 2>/dev/null" && sleep 0.5 &&
    screenshot "$MAIN" "$OUT/remote-desktop-paired.png"
fi
if [[ ",$PHONE_STEPS," == *,off,* ]]; then
  check "the phone asks for the remote to be turned off" wait_for 600 bash -c "test -e '$WORK/phone-wants-off' || ! kill -0 $PHONE_PID 2>/dev/null" &&
    test -e "$WORK/phone-wants-off"
  ack remote-on
  check "the desktop turned the remote off" at_phase remote-off "$RESULT" 60 || page_failure "$RESULT"
fi
wait_for 600 bash -c "! kill -0 $PHONE_PID 2>/dev/null"
check "the phone ran every step" test "$(phone steps)" = "$(node -e 'process.stdout.write(JSON.stringify(process.argv[1].split(",")))' "$PHONE_STEPS")" || echo "     phone: $(phone error)"

check "the page loads in Chromium, titled" test "$(phone load.status)/$(phone load.title)" = "200/Kestrivel Zornes · Remote"
check "it loads nothing else" test "$(phone load.external)" = 0
check "its relay socket opens: Pairing" test "$(phone load.pill)" = Pairing
if [[ ",$PHONE_STEPS," == *,pair,* ]]; then
  check "the phone pairs: Connected, Ready, toast" test "$(phone pair.pill)/$(phone pair.readyText)/$(phone pair.toast)" = "Connected/Ready/Paired with desktop"
  check "over the data channel zorne-remote" test "$(phone pair.channels)" = '["zorne-remote:open"]'
fi
if [[ ",$PHONE_STEPS," == *,refused,* ]]; then
  check "a second browser without the token gets no page" test "$(phone refused.bare)/$(phone refused.bareBody)/$(phone refused.wrong)/$(phone refused.composer)" = "403/0/403/false"
  check "nor a relay socket" test "$(phone refused.socket)" = "closed 1006"
  check "the paired phone stays connected" test "$(phone refused.phonePill)" = Connected
fi
if [[ ",$PHONE_STEPS," == *,bad,* ]]; then
  check "a 1 MB prompt is refused on the phone" test "$(phone bad.hugeToast)" = "Too long to send: 1025 KB, the phone link carries at most 256 KB."
  check "a 100 KB prompt reaches the desktop in chunks and is refused there" test "$(phone bad.longPrompt)" = "That prompt is too long for the remote (at most 64 KB); shorten it and send again."
  check "malformed JSON gets a clear error" test "$(phone bad.junk.malformed)" = "The desktop could not read that message (not JSON)."
  check "an unknown type gets a clear error" test "$(phone bad.junk.unknown)" = 'The desktop does not know the message type "launch-rocket".'
  check "a prompt that is not text gets a clear error" test "$(phone bad.junk.notText)" = "The prompt must be text."
  check "an oversized message gets a clear error" test "$(phone bad.junk.oversized)" = "That message is too large for the desktop (at most 256 KB)."
  check "and the phone stays connected" test "$(phone bad.pill)" = Connected
fi
if [[ ",$PHONE_STEPS," == *,send,* ]]; then
  check "the prompt is sent" bash -c "[[ '$(phone send.sent)' =~ ^(Mission\ sent|Run\ started)\$ ]]"
  check "the run card shows the run" test "$(phone send.started)" = true
  check "the run is followed to complete" test "$(phone send.complete)" = true || echo "     headlines: $(phone send.headlines)"
  check "its progress was seen in tasks" bash -c "grep -q ' tasks' <<<'$(phone send.headlines)'"
  check "all three phases done" test "$(phone send.phases)" = '["Scoutdone","Designerdone","Verifierdone"]'
  check "the prompt heads the phone's history and the composer is clear" test "$(phone 'send.history[0]')|$(phone send.prompt)" = "Write 2 short taglines for a corner bakery|"
fi
if [[ ",$PHONE_STEPS," == *,off,* ]]; then
  # "Channel closed" as the channel ends; the peer connection may read "Lost" a moment later.
  check "turning the remote off closes the phone's channel" test "$(phone off.closed)/$(phone off.send)/$(phone off.channels)" = 'true/true/["closed"]'

  ack remote-off
fi
check "no page error on the phone" test "$(phone pageErrors)" = "[]"
if [[ ",$PHONE_STEPS," == *,off,* ]]; then
  check "the desktop's page script ended" wait_for 30 test -s "$RESULT"
  check "no page error on the desktop" test -z "$(json "$RESULT" error)" || page_failure "$RESULT"
  check "the pairing panel drew the QR code, server running" test "$(json "$RESULT" qr)/$(json "$RESULT" footerOn)" = "true/Server running on your LAN"
  check "it read Connected while the phone was paired, and asked before disconnecting" test "$(json "$RESULT" badgeWhilePaired)/$(json "$RESULT" armed)" = "Connected/true"
  check "and Off once turned off" test "$(json "$RESULT" badgeOff)" = Off
fi
screenshot "$MAIN" "$OUT/remote-desktop-off.png"
check "the quit is orderly" stop_app
finish
