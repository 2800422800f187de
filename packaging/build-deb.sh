#!/bin/sh
# Builds the Debian package as a packager does: only what the package holds,
# with the distribution's hardening flags, reproducibly (SOURCE_DATE_EPOCH from
# the last commit unless set). Usage: packaging/build-deb.sh [BUILD_DIR]
# (default ./build-deb); the package is left in BUILD_DIR. JOBS sets the
# build's parallelism (default: all processors).
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-deb}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cd "$source_dir"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# The package ships stripped binaries, so no -g: debug information would only
# carry the build directory's path (moc's relative includes) into the build id.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g \
    DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS; the build type adds only -DNDEBUG to these flags.
cmake -S . -B "$build_dir" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}"
(cd "$build_dir" && cpack)
