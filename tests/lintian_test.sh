#!/usr/bin/env bash
# Builds the Debian package as the README does (the release preset, then
# cpack -G DEB) in a temporary build tree and checks it with lintian, Debian's
# package checker: no error and no warning may remain; its informational tags
# are printed. Ends with status 77, which CTest reports as skipped, when
# lintian is not installed.
# Usage: lintian_test.sh SOURCE_DIR CMAKE CPACK
set -u
source=$1
cmake=$2
cpack=$3

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (apt-get install lintian), so the Debian package was not checked"
  exit 77
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

cd "$source" || exit 1
echo "== release build in $work/build"
"$cmake" --preset release -B "$work/build" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAIL: configuring the release preset failed"; exit 1; }
"$cmake" --build "$work/build" -j 4 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAIL: the release build failed"; exit 1; }
(cd "$work/build" && "$cpack" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB failed"; exit 1; }
deb=$work/package/voidnest_1.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls -l "$work/package"; echo "FAIL: cpack made no $(basename "$deb")"; exit 1; }

echo "== $(lintian --version) on $(basename "$deb")"
# Lintian leaves a cache file (mldbm-elf-*) in its TMPDIR: here, that is $work.
mkdir "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --fail-on error,warning --display-info "$deb"
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian found errors or warnings (status $status)"
  exit 1
fi
echo "lintian: no errors, no warnings"
