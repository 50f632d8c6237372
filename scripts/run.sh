#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
# The product: without the end-to-end switch, even in a folder a test build used.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORNES_E2E_AUTOMATION=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kestrivel-zornes-taveo
exec "$BUILD_DIR/src/main/kestrivel-zornes-taveo" "$@"
