#!/usr/bin/env bash
# Builds the server host and runs the loopback probe against it:
#   bench/servers/run_server_probe.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
cmake --build "$build" --target server_probe_host
python3 "$here/bench/servers/probe_servers.py" "$build/bench/servers/server_probe_host"
