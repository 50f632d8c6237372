#!/usr/bin/env bash
# Builds and runs the latency run of the bridge's reading methods:
#   bench/agent_bridge/run_bridge_methods.sh [build-dir] [runs] [clients] [calls per client]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bridge_methods_latency
"$build/bench/agent_bridge/bridge_methods_latency" "${2:-500}" "${3:-64}" "${4:-40}"
