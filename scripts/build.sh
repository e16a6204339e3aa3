#!/usr/bin/env bash
# Configures and builds the tool's own programs and manual pages into build/ (or the folder given
# as $1, with extra CMake options after it); SONDEL_TARGETS, when set, names the targets to build
# instead (SONDEL_TARGETS=all: everything configured, the tests and benchmarks too).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# Paths relative to the checkout, so a fresh clone reuses the compiler cache of another one.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
ninja -C "$dir" -j"$(nproc)" ${SONDEL_TARGETS:-sondel sondel-chipsim sondel-guard man_pages}
