#!/usr/bin/env bash
# The engine against its LangGraph.js peer: installs the peer into bench/engine/peer
# (its own lock; never the product's packages) and prints both CPU figures per task
# and their ratio, medians of interleaved rounds.
#   bench/engine/run_vs_peer.sh [build dir, default build-rel] [rounds, default 3]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build-rel}"
rounds="${2:-3}"
bench="$build/bench/engine/engine_bench"
[ -x "$bench" ] || { echo "no $bench: build engine_bench in a Release build with -DZORNES_BUILD_BENCHMARKS=ON" >&2; exit 1; }
if [ ! -d "$here/peer/node_modules/@langchain/langgraph" ]; then
  npm ci --prefix "$here/peer" --no-audit --no-fund >/dev/null
fi
node "$here/peer/compare.mjs" "$bench" "$rounds"
