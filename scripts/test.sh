#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ (CTest),
# page (Vitest) and the end-to-end tests in the real window under Xvfb. The
# build is a test build (ZORNES_E2E_AUTOMATION on); scripts/run.sh builds the
# product without it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD_DIR=${BUILD_DIR:-build}
E2E_BUILD_DIR=${E2E_BUILD_DIR:-build-e2e}
JOBS=${JOBS:-$(nproc)}
echo "test: $(df -h --output=avail . | tail -1 | tr -d ' ') of disk free"
export CC=${CC:-clang-16} CXX=${CXX:-clang++-16}
# The end-to-end suites drive the application as users get it: a plain Clang
# build with the end-to-end switch (their checks time frames and beats, which
# the sanitizers slow down). It builds beside the sanitized one, on a third of
# the jobs, so the machine stays busy through the other's last long files; its
# output is printed when it ends.
e2e_build_log=$(mktemp)
(
  cmake -S . -B "$E2E_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORNES_E2E_AUTOMATION=ON \
    -DZORNES_SANITIZE=OFF -DZORNES_BUILD_BENCHMARKS=OFF -DZORNES_DEBUG_INFO=-g0 -DZORNES_UNITY_BATCH_SIZE=0
  cmake --build "$E2E_BUILD_DIR" -j $(((JOBS + 2) / 3)) --target kestrivel-zornes-taveo zornes-fake-provider \
    zornes-fake-web zornes-fake-runtime zornes-fake-update-host
) >"$e2e_build_log" 2>&1 &
e2e_build=$!
# The C++ tests run in a test build: the same sources as the product, compiled
# by the same Clang with AddressSanitizer and UndefinedBehaviorSanitizer, so a
# memory fault or undefined behaviour fails the test that hit it. It builds
# only what CTest runs (the tests and the fakes), each target as one unity
# file, unoptimised: nearly all compile time is the optimiser and code
# generation of the same library templates in every file. Its libraries are
# shared objects, so each test program holds only its own code.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORNES_E2E_AUTOMATION=ON \
  -DZORNES_SANITIZE=ON -DZORNES_DEBUG_INFO=-g0 -DZORNES_UNITY_BATCH_SIZE=0 \
  -DZORNES_BUILD_BENCHMARKS=OFF -DBUILD_SHARED_LIBS=ON
cmake --build "$BUILD_DIR" -j $((JOBS - JOBS / 4)) --target zornes_tests
# The tests run alone: their waits and deadlines are timed.
e2e_built=0
wait $e2e_build || e2e_built=$?
echo "== the end-to-end build:"
cat "$e2e_build_log"
rm -f "$e2e_build_log"
[ "$e2e_built" = 0 ] || { echo "FAILED: the end-to-end build"; exit 1; }

# The leak checker is off: GLib, GStreamer, fontconfig, OpenSSL and WebKit keep
# allocations for the life of the process, which it reports at every exit.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" || status=1
if [ -f package.json ]; then
  npm run typecheck --silent || status=1
  npm test --silent || status=1
fi
# The end-to-end suites run side by side, one for every four cores (E2E_JOBS sets
# how many at once), each under its own display. Each suite's output is printed
# whole when it ends.
E2E_SUITES=(run run_flow run_research run_views run_runtime_flow run_local_models run_settings run_bridge run_remote run_single_instance)
E2E_JOBS=${E2E_JOBS:-$(( JOBS / 4 > 1 ? JOBS / 4 : 1 ))}
e2e_logs=$(mktemp -d)
for suite in "${E2E_SUITES[@]}"; do
  [ -x "tests/e2e/$suite.sh" ] && echo "$suite"
done | BUILD_DIR="$E2E_BUILD_DIR" xargs -P "$E2E_JOBS" -I{} tests/e2e/run_suite.sh {} "$e2e_logs"
for suite in "${E2E_SUITES[@]}"; do
  if [ -x "tests/e2e/$suite.sh" ] && [ "$(cat "$e2e_logs/$suite.status" 2>/dev/null)" != ok ]; then
    echo "FAILED: tests/e2e/$suite.sh"
    status=1
  fi
done
rm -rf "$e2e_logs"
exit $status
