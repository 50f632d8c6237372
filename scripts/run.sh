#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The product, in a folder of its own: the test build (scripts/test.sh, in build/)
# carries the sanitizers and the end-to-end switch. Each target is one unity
# file, grouped as the test builds compile it.
BUILD_DIR=${BUILD_DIR:-build-app}
export CC=${CC:-clang-16} CXX=${CXX:-clang++-16}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORNES_E2E_AUTOMATION=OFF -DZORNES_SANITIZE=OFF \
  -DZORNES_UNITY_BATCH_SIZE=0
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kestrivel-zornes-taveo
exec "$BUILD_DIR/src/main/kestrivel-zornes-taveo" "$@"
