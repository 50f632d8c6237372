#!/usr/bin/env bash
# Ordinary runs in a row against the real application, started and followed
# over the agent bridge against the fake provider. Every SAMPLE_EVERY runs it
# samples the resident memory (RSS and PSS, MiB) of the application's process,
# of its web process and of the whole tree (the application and every process
# under it), and at the end says whether each stayed within 10 % of what it was
# after the warm-up runs. Fails on a crash, a run that did not complete or
# memory that did not stay flat.
#   bench/soak/run_memory_soak.sh [runs, 1000] [warm-up runs, 50]
#   SAMPLE_EVERY=25 VARIANTS=2 (variants per run)
#   CHUNK_DELAY_MS=0: the fake provider's pause before each piece of a reply
#   COMPOSITING=on: the web view composites on software GL, as on a desktop (tests/e2e/lib.sh)
#   PROBE_DIR=<folder>: the page also counts what it holds (page_probe.js), each
#   sample prints those counts and keeps the processes' memory maps there.
# Needs an end-to-end build (BUILD_DIR=, as for tests/e2e).
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh
source bench/soak/bridge_app.sh
RUNS=${1:-1000}
WARM=${2:-50}
SAMPLE_EVERY=${SAMPLE_EVERY:-25}
VARIANTS=${VARIANTS:-2}
require_app
[ -n "${PROBE_DIR:-}" ] && { mkdir -p "$PROBE_DIR"; PAGE_SCRIPTS=bench/soak/page_probe.js; }
start_display
start_bridge_app --chunk-delay-ms "${CHUNK_DELAY_MS:-0}"

descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
web_pids() { local p; for p in $(descendants "$APP_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && echo "$p"; done; }
# kib <VmRSS|Pss> <pid...>: the sum over the processes, in KiB
kib() {
  local key=$1 file; shift
  [ "$key" = Pss ] && file=smaps_rollup || file=status
  for p in "$@"; do awk -v k="$key:" '$1 == k { print $2 }' "/proc/$p/$file" 2>/dev/null; done | awk '{ s += $1 } END { print s + 0 }'
}
mib() { echo $(( $1 / 1024 )); }

# sample <run>: one line, and the figures kept in a table for the verdict
declare -a SAMPLES=()
sample() {
  local web tree
  web=$(web_pids | tr '\n' ' ')
  tree="$APP_PID $(descendants "$APP_PID" | tr '\n' ' ')"
  local row=("$1" "$(kib VmRSS "$APP_PID")" "$(kib Pss "$APP_PID")" "$(kib VmRSS $web)" "$(kib Pss $web)" \
    "$(kib VmRSS $tree)" "$(kib Pss $tree)")
  SAMPLES+=("${row[*]}")
  printf 'run %5s   app %5s / %5s   web %5s / %5s   tree %5s / %5s MiB (RSS / PSS)\n' "$1" \
    "$(mib "${row[1]}")" "$(mib "${row[2]}")" "$(mib "${row[3]}")" "$(mib "${row[4]}")" "$(mib "${row[5]}")" "$(mib "${row[6]}")"
  [ -n "${PROBE_DIR:-}" ] && probe "$1" $web
}

# probe <run> <web pids...>: the page's last counts, and the memory maps of the application and its web process
probe() {
  local run=$1 p; shift
  { [ -n "$DB" ] || find_db; } && echo "          page: $(db "SELECT v FROM kv WHERE k = 'soak-probe'" 2>/dev/null)"
  cat "/proc/$APP_PID/smaps" >"$PROBE_DIR/app-$run.smaps" 2>/dev/null
  for p in "$@"; do cat "/proc/$p/smaps" >"$PROBE_DIR/web-$run-$p.smaps" 2>/dev/null; done
}

declare -A outcomes=()
started_at=$(date +%s)
sample 0
for round in $(seq "$RUNS"); do
  kill -0 "$APP_PID" 2>/dev/null || { echo "the application died in run $round"; tail -30 "$WORK/app.log"; exit 1; }
  run_once "{\"prompt\":\"Write $VARIANTS short taglines for a corner bakery, run $round\",\"variants\":$VARIANTS,\"focus\":false}" >"$WORK/status"
  status=$(cat "$WORK/status")
  outcomes[$status]=$(( ${outcomes[$status]:-0} + 1 ))
  if [ "$round" -eq "$WARM" ] || [ $((round % SAMPLE_EVERY)) -eq 0 ] || [ "$round" -eq "$RUNS" ]; then sample "$round"; fi
done
kill -0 "$APP_PID" 2>/dev/null || { echo "the application died after the last run"; exit 1; }
echo "runs: $RUNS in $(( $(date +%s) - started_at )) s; outcomes: $(for k in "${!outcomes[@]}"; do printf '%s=%s ' "$k" "${outcomes[$k]}"; done)"

# The verdict: the highest sample after the warm-up against the sample at its end, per column.
flat=true
names=(run "app RSS" "app PSS" "web RSS" "web PSS" "tree RSS" "tree PSS")
base=""
for row in "${SAMPLES[@]}"; do read -ra r <<<"$row"; [ "${r[0]}" -eq "$WARM" ] && base="$row"; done
if [ -z "$base" ]; then
  echo "fewer runs than the warm-up ($WARM): no verdict"; flat=false
else
  read -ra b <<<"$base"
  for col in 1 2 3 4 5 6; do
    high=0; last=0
    for row in "${SAMPLES[@]}"; do
      read -ra r <<<"$row"
      [ "${r[0]}" -ge "$WARM" ] || continue
      [ "${r[$col]}" -gt "$high" ] && high=${r[$col]}
      last=${r[$col]}
    done
    growth=$(awk -v h="$high" -v b="${b[$col]}" 'BEGIN { printf "%.1f", (b > 0 ? 100 * (h - b) / b : 0) }')
    slope=$(awk -v l="$last" -v b="${b[$col]}" -v n=$((RUNS - WARM)) 'BEGIN { printf "%.1f", (n > 0 ? (l - b) / n : 0) }')
    ok=$(awk -v g="$growth" 'BEGIN { print (g <= 10) ? "flat" : "GROWS" }')
    [ "$ok" = flat ] || flat=false
    printf '%-9s after run %s: %5s MiB, highest since %5s MiB (%+5s %%), %+6s KiB per run to the end: %s\n' \
      "${names[$col]}" "$WARM" "$(mib "${b[$col]}")" "$(mib "$high")" "$growth" "$slope" "$ok"
  done
fi
echo "resident memory flat within 10 % after run $WARM: $([ "$flat" = true ] && echo yes || echo no)"
[ "${outcomes[complete]:-0}" -eq "$RUNS" ] && [ "$flat" = true ]
