#!/bin/bash
# Installs the missing Debian packages, builds with warnings as errors into
# ./build-test and runs every test; builds against Qt 6 with Ninja (the qt6
# preset, in ./build-qt6) and runs the window's, the command line's and the
# engine's tests there; then runs them all again under the sanitizers
# (scripts/test-sanitizers.sh, in ./build-asan and ./build-tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
cmake --preset qt6
cmake --build --preset qt6 -j"$(nproc)"
ctest --preset qt6 -j"$(nproc)"
scripts/test-sanitizers.sh
