#!/usr/bin/env bash
# Builds and runs the reply memory measurement:
#   bench/gateway/run_reply_memory.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target reply_memory
"$build/bench/gateway/reply_memory"
