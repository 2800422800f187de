#!/bin/sh
# Builds the source package and the binary packages from the source tree, as
# a packager does from an unpacked tarball, into the build tree for the checks
# that use them. Without the build-time tests: the build with only the
# Build-Depends runs them.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

rm -rf "$DEBS"
mkdir -p "$(dirname "$DEBS")"
TZ=UTC LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" build_packages "$SOURCE_DIR" "$DEBS" 022
ls "$DEBS"
