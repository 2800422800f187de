#!/bin/bash
# A whole update without hardware: the real tool against the simulated
# controller and a local update server that serves a sample image, in a
# private network namespace where the tool's update host is this machine.
# Afterwards it says whether the simulated flash holds the image, and the
# command line updates three simulated controllers at once with --all.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j"$(nproc)" --target quorvex-update-tool quorvex-update quorvex-sim \
    quorvex-update-server
host=$(sed -n 's/^UPDATE_SERVER_HOST:STRING=//p' build-demo/CMakeCache.txt)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
yes "Quorvex sample firmware 2.1.0" | head -c 100000 >"$work/sample.bin" || true

cat <<TEXT
The simulated Quorvex controller is plugged in, in update mode, and the update
server offers version 2.1.0. Click "Search for device", answer Yes, and watch
the update; close the window when it is done.
TEXT
tests/server/in-netns.sh "$host" -- sh -c '
    "$1/tests/server/quorvex-update-server" --firmware "$2/sample.bin" --version 2.1.0 \
        >"$2/server.log" 2>&1 &
    server=$!
    "$1/tests/sim/quorvex-sim" --erase-ms 300 --program-ms 5 --save-flash "$2/flash.bin" \
        -- "$1/src/ui/quorvex-update-tool"
    kill $server 2>/dev/null || true
' demo "$PWD/build-demo" "$work"

if cmp -s -n "$(stat -c %s "$work/sample.bin")" "$work/sample.bin" "$work/flash.bin"; then
    echo "The simulated flash holds the sample image."
else
    echo "The simulated flash does not hold the sample image."
fi

cat <<TEXT

Now three simulated controllers on one bus, updated at once by the command
line: quorvex-update update --all --yes
TEXT
tests/server/in-netns.sh "$host" -- sh -c '
    "$1/tests/server/quorvex-update-server" --firmware "$2/sample.bin" --version 2.1.0 \
        >"$2/server.log" 2>&1 &
    server=$!
    "$1/tests/sim/quorvex-sim" --controllers 3 --erase-ms 300 --program-ms 5 \
        -- "$1/src/cli/quorvex-update" update --all --yes 2>&1 |
        grep -v uevent_sender_send || true
    kill $server 2>/dev/null || true
' demo "$PWD/build-demo" "$work"
