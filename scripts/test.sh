#!/bin/bash
# Installs the missing Debian packages and runs each test once, where it is
# strictest: builds the installed programs and the VM tests' tools with
# warnings as errors into ./build-test (target release_checks) and runs there
# what needs them or runs nowhere else (labels style, packaging, vm); builds
# against Qt 6 with Ninja (the qt6 preset, in ./build-qt6) and runs the
# window's, the command line's and the engine's tests there while the
# sanitizer tree builds; then every runtime test under AddressSanitizer and
# UndefinedBehaviorSanitizer and the threaded ones under ThreadSanitizer
# (scripts/test-sanitizers.sh, in ./build-asan and ./build-tsan). The package
# builds run the build-time tests on Debian 12 and 13. After a whole
# `cmake --build build-test`, a plain `ctest --test-dir build-test` still runs
# everything.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
. scripts/ccache.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR=ON "${compiler_cache[@]}"
cmake --build build-test -j"$(nproc)" --target release_checks
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300 \
    -L '^(style|packaging|vm)$'
cmake --preset qt6 "${compiler_cache[@]}"
cmake --build --preset qt6 -j"$(nproc)"
# The Qt 6 tests mostly wait on the simulated controllers and the server, so
# the sanitizer tree builds meanwhile; their output follows once both ended.
ctest --preset qt6 -j"$(nproc)" >build-qt6/ctest.log 2>&1 &
qt6_tests=$!
asan_build=0
{ cmake --preset asan "${compiler_cache[@]}" && cmake --build --preset asan -j"$(nproc)"; } || asan_build=$?
qt6_status=0
wait "$qt6_tests" || qt6_status=$?
cat build-qt6/ctest.log
[ "$qt6_status" -eq 0 ] && [ "$asan_build" -eq 0 ] || exit 1
scripts/test-sanitizers.sh
