#!/usr/bin/env bash
# The dashboard's page draws with Debian's Chart.js, which the package must bring along: the
# package test unpacks with the build machine's libraries, so only the package's fields show it.
set -euo pipefail
source "$(dirname "$0")/make_deb.sh" "$1"
fields="$(dpkg-deb -f "$deb" Depends Recommends)"
grep -Eq '(^|[ ,:])libjs-chart\.js([ ,(]|$)' <<<"$fields" \
  || { echo "neither Depends nor Recommends names libjs-chart.js:"; echo "$fields"; exit 1; }
echo "$fields" | grep Recommends
