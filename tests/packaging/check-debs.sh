#!/bin/sh
# Builds the source package and the binary packages from the source tree, as
# a packager does from an unpacked tarball, with the build-time tests, into
# the build tree for the checks that use them.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

rm -rf "$DEBS"
mkdir -p "$(dirname "$DEBS")"
TZ=UTC LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="parallel=$(nproc)" build_packages "$SOURCE_DIR" "$DEBS" 022
grep -q "100% tests passed" "$DEBS.log" || fail "the build-time tests did not run (log: $DEBS.log)"
ls "$DEBS"
