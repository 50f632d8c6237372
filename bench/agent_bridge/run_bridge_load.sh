#!/usr/bin/env bash
# Builds and runs the agent bridge's loopback load run:
#   bench/agent_bridge/run_bridge_load.sh [build-dir] [requests] [connections]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bridge_load
"$build/bench/agent_bridge/bridge_load" "${2:-20000}" "${3:-64}"
