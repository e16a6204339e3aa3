# Sourced by the package tests: builds the Debian package of the build folder $1 with CPack into
# a temporary folder $work, removed at exit, and names it in $deb.
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/sondel_*.deb)
