#!/usr/bin/env bash
# Cold start of the real application under Xvfb, with a fresh home each round:
# milliseconds from the launch to the core answering (the agent bridge's first
# `app.info` answer), to the intro window on screen (mapped), and to the
# composer being in the main page. Escape is sent to the intro as soon as it
# shows, as a returning user would. Prints each round and the medians.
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

declare -a CORE=() INTRO=() COMPOSER=()
for round in $(seq "$ROUNDS"); do
  rm -rf "$WORK/home" "$WORK/data" "$WORK/cache" "$WORK/ready.json"
  mkdir -p "$WORK/home" "$WORK/data" "$WORK/cache"
  t0=$(now_ms)
  start_app bench/startup/composer_ready.js "$WORK/ready.json" "$WORK/app.log" || { echo "the application did not start"; exit 1; }
  core=""; intro=""
  for _ in $(seq 3000); do
    if [ -z "$intro" ]; then
      splash=$(xdotool search --onlyvisible --name '^Kestrivel Zornes$' 2>/dev/null | head -1)
      [ -n "$splash" ] && intro=$(( $(now_ms) - t0 )) && xdotool key --window "$splash" Escape 2>/dev/null
    fi
    [ -z "$core" ] && core_answers && core=$(( $(now_ms) - t0 ))
    [ -n "$core" ] && [ -n "$intro" ] && break
    sleep 0.02
  done
  wait_for 60 test -s "$WORK/ready.json"
  at=$(json "$WORK/ready.json" composerAt)
  composer=$([ -n "$at" ] && [ "$at" != null ] && echo $(( at - t0 )) || echo "")
  echo "round $round: core answers ${core:--} ms, intro shown ${intro:--} ms, composer ready ${composer:--} ms"
  CORE+=("${core:-999999}"); INTRO+=("${intro:-999999}"); COMPOSER+=("${composer:-999999}")
  stop_app >/dev/null || { echo "the application did not stop"; exit 1; }
done
echo "medians of $ROUNDS: core answers $(printf '%s\n' "${CORE[@]}" | median) ms," \
  "intro shown $(printf '%s\n' "${INTRO[@]}" | median) ms, composer ready $(printf '%s\n' "${COMPOSER[@]}" | median) ms"
