#!/bin/bash
# Installs the missing Debian packages, builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer into ./build-asan (the asan preset) and runs
# every test there: any report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"
