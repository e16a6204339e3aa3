#!/usr/bin/env bash
# Builds the Debian package from this build with CPack, unpacks it into a temporary root and
# runs the programs from there, as a station that installed it would.
set -euo pipefail
source "$(dirname "$0")/make_deb.sh" "$1"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || { echo "no library dependencies found: $(dpkg-deb -f "$deb" Depends)"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
for file in bin/sondel bin/sondel-chipsim libexec/sondel/sondel-guard share/man/man1/sondel.1.gz share/man/man1/sondel-chipsim.1.gz \
            share/applications/sondel.desktop share/icons/hicolor/scalable/apps/sondel.svg \
            share/doc/sondel/examples/chip_test_suite.xml share/doc/sondel/examples/harnel_util share/doc/sondel/README.md; do
  [ -e "$root/$file" ] || { echo "not installed: $file"; exit 1; }
done
version=$("$root/bin/sondel" --version)
[ "$version" = "sondel $(dpkg-deb -f "$deb" Version)" ] || { echo "--version said: $version"; exit 1; }
cd "$work"
answer=$("$root/bin/sondel" --sim --ex hci_version 2>&1)
grep -q 'HCI version: 11, LMP subversion: 0x0106' <<<"$answer" \
  || { echo "the installed sondel did not read the virtual chip's version: $answer"; exit 1; }
# A chip test cycle runs the example utility under the installed guard.
cp "$root"/share/doc/sondel/examples/* .
SONDEL_FIXED_WAIT_SCALE=0 HARNEL_UTIL_SECONDS=0 SONDEL_MEASURE="python3 measure" \
  "$root/bin/sondel" --chip-test chip_test_suite.xml --sim 1 >line.out 2>line.err \
  || { echo "the installed sondel's chip test cycle failed:"; cat line.out line.err; exit 1; }
grep -q 'PASS' line.out || { echo "no passed cycle:"; cat line.out; exit 1; }
manual=$(zcat "$root/share/man/man1/sondel.1.gz")
grep -q 'chip_test_xml' <<<"$manual" || { echo "man page without the options"; exit 1; }
echo "installed and ran from $deb"
