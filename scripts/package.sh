#!/usr/bin/env bash
# Builds the Debian package build-package/sondel_VERSION_ARCH.deb (or in the folder given as $1):
# a release build of the programs, then CPack, with the libraries' packages found by
# dpkg-shlibdeps. Install it on a station with: sudo apt install ./sondel_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DSONDEL_TESTS=OFF -DSONDEL_BENCH=OFF
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/sondel_*.deb
