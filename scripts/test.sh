#!/bin/bash
# Installs the missing Debian packages and runs each test once, where it is
# strictest: builds with warnings as errors into ./build-test and runs there
# what needs the release build or runs nowhere else (labels style, build-time,
# packaging, vm); builds against Qt 6 with Ninja (the qt6 preset, in
# ./build-qt6) and runs the window's, the command line's and the engine's
# tests there; then every runtime test under AddressSanitizer and
# UndefinedBehaviorSanitizer and the threaded ones under ThreadSanitizer
# (scripts/test-sanitizers.sh, in ./build-asan and ./build-tsan). A plain
# `ctest --test-dir build-test` still runs everything.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300 \
    -L '^(style|build-time|packaging|vm)$'
cmake --preset qt6
cmake --build --preset qt6 -j"$(nproc)"
ctest --preset qt6 -j"$(nproc)"
scripts/test-sanitizers.sh
