#!/usr/bin/env bash
# The dashboard's page draws with Debian's Chart.js, which the package must bring along: the
# package test unpacks with the build machine's libraries, so only the package's fields show it.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/sondel_*.deb)
fields="$(dpkg-deb -f "$deb" Depends Recommends)"
grep -Eq '(^|[ ,:])libjs-chart\.js([ ,(]|$)' <<<"$fields" \
  || { echo "neither Depends nor Recommends names libjs-chart.js:"; echo "$fields"; exit 1; }
echo "$fields" | grep Recommends
