#!/bin/sh
# The window program once on the real USB stack: tests/ui/update-by-click.sh
# in the guest clicks through a good update on a private X server, with the
# local update server and the controller on FunctionFS.
# Usage: window.sh IN-NETNS SERVER-HOST TOOL UPDATE-SERVER SCREENSHOT
set -eu
. "$(dirname "$0")/lib.sh"
tool=$3 server=$4 screenshot=$5
QUORVEX_VM_FLASH=$work/gadget-flash
export QUORVEX_VM_FLASH

if [ -n "$guest" ]; then
    wait_device 5040 || fail "no controller in update mode on the bus"
    exec "$here/../ui/update-by-click.sh" "$tool" "$here/as-sim.sh" "$server" "$work/screenshot.png"
fi

in_guest --save-flash "$QUORVEX_VM_FLASH" -- "$@"
cp "$work/screenshot.png" "$screenshot"
