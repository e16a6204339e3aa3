#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan and runs each for $1 seconds (60).
# Target names after the seconds build and run only those: `fuzz.sh 60 fuzz_suite_parser fuzz_telnet`.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
SONDEL_TARGETS="${*:-all}" CXX=clang++ bash scripts/build.sh build-fuzz -DSONDEL_FUZZ=ON -DSONDEL_SANITIZE=address \
  -DSONDEL_GUI=OFF -DSONDEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
# Inputs each fuzzer starts from; it adds what it finds to its corpus folder.
declare -A SEEDS=([fuzz_suite_parser]=examples/chip_test_suite.xml)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(cd build-fuzz/fuzz && ls fuzz_*))
for name in "${targets[@]}"; do
  target=build-fuzz/fuzz/$name
  [ -x "$target" ] || continue
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -z "${SEEDS[$name]:-}" ] || cp "${SEEDS[$name]}" "$corpus/"
  echo "== $name for ${seconds}s"
  "$target" "$corpus" -max_total_time="$seconds" -print_final_stats=1 2>&1 | tail -n 6
done
