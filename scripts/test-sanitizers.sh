#!/bin/bash
# Installs the missing Debian packages, builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer into ./build-asan (the asan preset) and runs
# every test there: any report fails its test. Then the tests of several threads
# at once under ThreadSanitizer (the tsan preset, in ./build-tsan). Qt, GLib
# and umockdev are not instrumented and lock with futexes it cannot see: the
# preset has it judge only accesses made by our code
# (ignore_noninstrumented_modules), and GLib allocate with malloc (G_SLICE).
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
. scripts/ccache.sh
cmake --preset asan "${compiler_cache[@]}"
cmake --build --preset asan -j"$(nproc)"
# One test more than cores: a test that waits out real time (dfu_slow,
# net-slow, the engine's timeouts) leaves its core to the next, and when all
# of them compute each still has two thirds of a core or more.
ctest --preset asan -j"$(($(nproc) + 1))"
cmake --preset tsan "${compiler_cache[@]}"
cmake --build --preset tsan -j"$(nproc)"
ctest --preset tsan -j"$(nproc)"
