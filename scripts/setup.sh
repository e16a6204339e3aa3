#!/usr/bin/env bash
# Installs the Debian packages that building and running the tool need; with --tests also
# those of the tests, the benchmarks, the sanitizer and fuzzing builds and the screenshots.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache dpkg-dev file
  qt6-base-dev qt6-serialport-dev libqt6serialport6 libgl-dev fonts-dejavu-core
  libqcustomplot-dev libpugixml-dev libinih-dev libreadline-dev libcli11-dev nlohmann-json3-dev
  libpq-dev libqt6sql6-sqlite libcpp-httplib-dev libjs-chart.js
  python3
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps imagemagick
  ser2net postgresql chromium
)
case "${1:-}" in
  "") ;;
  --tests) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
