#!/usr/bin/env bash
# Builds everything and runs every test; then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (skip that pass with SONDEL_SKIP_SANITIZERS=1).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

# A build folder first made for the tool alone gets its tests and benchmarks now.
SONDEL_TARGETS=all bash scripts/build.sh build -DSONDEL_TESTS=ON -DSONDEL_BENCH=ON
(cd build && ctest -j2 --output-on-failure --timeout 300)

if [ "${SONDEL_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  SONDEL_TARGETS=all bash scripts/build.sh build-asan -DSONDEL_SANITIZE=address -DSONDEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  (cd build-asan && ctest -j2 --output-on-failure --timeout 600)
fi
