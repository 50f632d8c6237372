#!/usr/bin/env bash
# Cold start of the real application under Xvfb, with a fresh home each round:
# milliseconds from the launch to the core answering (the agent bridge's first
# `app.info` answer), to the intro window on screen (mapped), and to the
# composer being in the main page. Escape is sent to the intro as soon as it
# shows, as a returning user would. Each round also starts a bare GTK window
# with one web view loading the intro's page (bare_window.c, built here), to
# its window on screen. "intro drawn" is the shell's log line that the intro
# drew its first frame and the main page starts loading (builds that hold the
# main page's load for it). Prints each round and the medians.
#   BUILD_DIR=build bench/startup/run_startup.sh [rounds, 5]
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
ROUNDS=${1:-5}
require_app
start_display
now_ms() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "-" }'; }

# The probes are cheap (no node, one X query), so that the marks are not late on a loaded machine.
core_answers() {
  local discovery="$WORK/home/.kestrivel-zornes/agent-bridge.json" text token url
  [ -s "$discovery" ] || return 1
  text=$(<"$discovery")
  [[ $text =~ \"token\"[[:space:]]*:[[:space:]]*\"([^\"]+)\" ]] && token=${BASH_REMATCH[1]} || return 1
  [[ $text =~ \"url\"[[:space:]]*:[[:space:]]*\"([^\"]+)\" ]] && url=${BASH_REMATCH[1]} || return 1
  curl -s --max-time 2 -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    --data-binary '{"method":"app.info","params":{}}' "$url/v1/rpc" | grep -q '"ok":true'
}

BARE="$WORK/bare-window"
${CC:-clang-16} -O2 -o "$BARE" bench/startup/bare_window.c $(pkg-config --cflags --libs gtk4 webkitgtk-6.0) ||
  { echo "the bare window did not build"; exit 1; }
INTRO_PAGE="$BUILD_DIR/page/dist/splash.html"
[ -s "$INTRO_PAGE" ] || { echo "the built intro page is missing: $INTRO_PAGE"; exit 1; }
# bare_round: milliseconds to the bare window on screen. It runs on a session bus of its own, as the
# application does (start_app), in a process group of its own that is ended whole.
bare_round() {
  local t0 shown="" group
  rm -rf "$WORK/bare-home"; mkdir -p "$WORK/bare-home"
  t0=$(now_ms)
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 HOME="$WORK/bare-home" XDG_DATA_HOME="$WORK/bare-home/data" \
    XDG_CACHE_HOME="$WORK/bare-home/cache" setsid dbus-run-session -- "$BARE" "file://$(realpath "$INTRO_PAGE")" "Bare intro" \
    >"$WORK/bare.log" 2>&1 </dev/null &
  group=$!
  for _ in $(seq 3000); do
    [ -n "$(xdotool search --onlyvisible --name '^Bare intro$' 2>/dev/null | head -1)" ] && shown=$(( $(now_ms) - t0 )) && break
    sleep 0.02
  done
  kill -TERM -- "-$group" 2>/dev/null
  wait_for 10 bash -c "[ -z \"\$(pgrep -g $group)\" ]" || kill -KILL -- "-$group" 2>/dev/null
  echo "${shown:-999999}"
}

declare -a CORE=() INTRO=() DRAWN=() COMPOSER=() BARE_SHOWN=()
for round in $(seq "$ROUNDS"); do
  BARE_SHOWN+=("$(bare_round)")
  rm -rf "$WORK/home" "$WORK/data" "$WORK/cache" "$WORK/ready.json"
  mkdir -p "$WORK/home" "$WORK/data" "$WORK/cache"
  t0=$(now_ms)
  start_app bench/startup/composer_ready.js "$WORK/ready.json" "$WORK/app.log" || { echo "the application did not start"; exit 1; }
  core=""; intro=""; drawn=""
  for _ in $(seq 3000); do
    if [ -z "$intro" ]; then
      splash=$(xdotool search --onlyvisible --name '^Kestrivel Zornes$' 2>/dev/null | head -1)
      [ -n "$splash" ] && intro=$(( $(now_ms) - t0 )) && xdotool key --window "$splash" Escape 2>/dev/null
    fi
    [ -z "$core" ] && core_answers && core=$(( $(now_ms) - t0 ))
    [ -z "$drawn" ] && grep -q "the intro drew its first frame" "$WORK/app.log" && drawn=$(( $(now_ms) - t0 ))
    [ -n "$core" ] && [ -n "$intro" ] && { [ -n "$drawn" ] || [ $(( $(now_ms) - t0 )) -gt 8000 ]; } && break
    sleep 0.02
  done
  wait_for 60 test -s "$WORK/ready.json"
  at=$(json "$WORK/ready.json" composerAt)
  composer=$([ -n "$at" ] && [ "$at" != null ] && echo $(( at - t0 )) || echo "")
  echo "round $round: core answers ${core:--} ms, intro shown ${intro:--} ms, intro drawn ${drawn:--} ms, composer ready ${composer:--} ms," \
    "bare window shown ${BARE_SHOWN[-1]} ms"
  CORE+=("${core:-999999}"); INTRO+=("${intro:-999999}"); DRAWN+=("${drawn:-999999}"); COMPOSER+=("${composer:-999999}")
  stop_app >/dev/null || { echo "the application did not stop"; exit 1; }
done
echo "medians of $ROUNDS: core answers $(printf '%s\n' "${CORE[@]}" | median) ms," \
  "intro shown $(printf '%s\n' "${INTRO[@]}" | median) ms, intro drawn $(printf '%s\n' "${DRAWN[@]}" | median) ms, composer ready $(printf '%s\n' "${COMPOSER[@]}" | median) ms," \
  "bare window shown $(printf '%s\n' "${BARE_SHOWN[@]}" | median) ms"
