#!/bin/bash
# Installs the missing Debian packages, builds the tool into ./build and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
exec build/src/ui/quorvex-update-tool
