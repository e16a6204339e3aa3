#!/usr/bin/env bash
# Saves one PNG of each tab of the window at its start size, and of its three plot windows, into
# docs/screenshots/, with the window running under Xvfb against the built-in virtual chip, and the
# line dashboard's page as its test shows it in headless Chromium. Installs nothing: needs
# build/sondel and build/tests/test_dashboard (SONDEL_TARGETS=all scripts/build.sh) and xvfb-run
# (scripts/setup.sh --tests).
#
#   bash scripts/screenshots.sh [path/to/sondel]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SONDEL="$(realpath "${1:-$ROOT/build/sondel}")"
OUT="$ROOT/docs/screenshots"
[ -x "$SONDEL" ] || { echo "no $SONDEL: build it first (bash scripts/build.sh)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: bash scripts/setup.sh" >&2; exit 1; }
mkdir -p "$OUT"
# A scratch working directory: no settings file, so the window starts from its defaults.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
shoot() {  # DIR, then the window's options
  local dir="$1"
  shift
  SONDEL_GUI_SCREENSHOTS="$dir" QT_QPA_PLATFORM=xcb HARNEL_UTIL_SECONDS=0 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$SONDEL" --gui --sim "$@" 2>/dev/null | grep -E "saved|could not"
}
# The tabs, plots and sweep as `sondel --gui --sim` first shows them: at the window's start size,
# with every tab of the bar in view.
shoot "$OUT"
# The engineering register tab and the "Chip Test" page (from the example chip test suite and
# manufacturing utility) come with options of their own, which add tabs to the bar.
cp "$ROOT/examples/chip_test_suite.xml" "$ROOT/examples/harnel_util" "$WORK/"
shoot "$WORK/extra" --eng --chip_test_xml chip_test_suite.xml | grep -E "reg_r_w|chip_test|could not" || true
cp "$WORK/extra/reg_r_w.png" "$WORK/extra/chip_test.png" "$OUT/"
# The page of a four-slot virtual line after one cycle with mixed outcomes, from exactly the
# command shown above its picture in docs/production.md, run in a fresh copy of the examples.
LINE_COMMAND="$(awk '/screenshots\/chip_test_line\.png/ { print block; exit }
  /^    / { block = (in_block ? block "\n" : "") substr($0, 5); in_block = 1; next }
  { in_block = 0 }' "$ROOT/docs/production.md")"
[ -n "$LINE_COMMAND" ] || { echo "no command above chip_test_line.png in docs/production.md" >&2; exit 1; }
LINE="$WORK/line"
mkdir "$LINE"
cp "$ROOT"/examples/* "$LINE/"
(cd "$LINE" && PATH="$(dirname "$SONDEL"):$PATH" SONDEL_GUI_LINE_SCREENSHOT="$OUT/chip_test_line.png" \
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" bash -c "$LINE_COMMAND" 2>/dev/null) \
  | grep -E "saved|could not"
# The dashboard's page, as its Chromium test leaves it in the build folder.
BUILD="$(dirname "$SONDEL")"
if [ -x "$BUILD/tests/test_dashboard" ]; then
  (cd "$WORK" && "$BUILD/tests/test_dashboard" --gtest_filter='Dashboard.ChromiumShowsTheFiguresAndTheParetoInOrder' >/dev/null) &&
    cp "$BUILD/screenshots/dashboard.png" "$OUT/dashboard.png" && echo "saved $OUT/dashboard.png" ||
    echo "could not save $OUT/dashboard.png: the dashboard's Chromium test failed"
else
  echo "could not save $OUT/dashboard.png: build tests/test_dashboard first"
fi
