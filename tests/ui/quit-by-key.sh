#!/bin/sh
# Starts the tool on a private X server, presses Ctrl+Q in its window and
# expects exit status 0.
# Usage: quit-by-key.sh TOOL
set -eu
tool=$1
wait_s=20

work=$(mktemp -d)
xvfb_pid=""
tool_pid=""
trap 'kill $tool_pid $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/xsession.sh"

start_xvfb
"$tool" &
tool_pid=$!

window=$(find_window)
screenshot_painted "$window" "$work/start.png"
xdotool windowfocus --sync "$window" key ctrl+q

status=0
wait_exit "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || { echo "the tool exited with $status"; exit 1; }
