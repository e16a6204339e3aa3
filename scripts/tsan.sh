#!/usr/bin/env bash
# The test suite under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp
SONDEL_TARGETS=all bash scripts/build.sh build-tsan -DSONDEL_SANITIZE=thread -DSONDEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan && ctest -j2 --output-on-failure --timeout 600 "$@")
