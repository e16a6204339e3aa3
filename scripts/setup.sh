#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the screenshot
# tools need. Safe to run again: apt-get skips what is already there.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqt6serialport6 libgl-dev
  libqcustomplot-dev libpugixml-dev libinih-dev libreadline-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
  python3 nlohmann-json3-dev ser2net ccache
  dpkg-dev file
  postgresql libpq-dev libqt6sql6-sqlite libcpp-httplib-dev libjs-chart.js chromium
)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
