#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ (CTest),
# page (Vitest) and the end-to-end tests in the real window under Xvfb. The
# build is a test build (ZORNES_E2E_AUTOMATION on); scripts/run.sh builds the
# product without it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# A test build: the same sources with the shell's end-to-end page-script switch.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORNES_E2E_AUTOMATION=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" || status=1
if [ -f package.json ]; then
  npm run typecheck --silent || status=1
  npm test --silent || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run.sh || status=1
fi
if [ -x tests/e2e/run_flow.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_flow.sh || status=1
fi
if [ -x tests/e2e/run_research.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_research.sh || status=1
fi
if [ -x tests/e2e/run_views.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_views.sh || status=1
fi
if [ -x tests/e2e/run_runtime_flow.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_runtime_flow.sh || status=1
fi
if [ -x tests/e2e/run_local_models.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_local_models.sh || status=1
fi
if [ -x tests/e2e/run_settings.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_settings.sh || status=1
fi
if [ -x tests/e2e/run_bridge.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_bridge.sh || status=1
fi
if [ -x tests/e2e/run_remote.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_remote.sh || status=1
fi
if [ -x tests/e2e/run_single_instance.sh ]; then
  BUILD_DIR="$BUILD_DIR" tests/e2e/run_single_instance.sh || status=1
fi
exit $status
