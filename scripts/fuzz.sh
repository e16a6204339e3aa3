#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan and runs each for $1 seconds (60).
# $2, optional, names one target (fuzz_telnet, ...) to build and run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
only=${2:-}
SONDEL_TARGETS="$only" CXX=clang++ bash scripts/build.sh build-fuzz -DSONDEL_FUZZ=ON -DSONDEL_SANITIZE=address \
  -DSONDEL_GUI=OFF -DSONDEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  [ -z "$only" ] || [ "$(basename "$target")" = "$only" ] || continue
  echo "== $(basename "$target") for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 2>&1 | tail -n 6
done
