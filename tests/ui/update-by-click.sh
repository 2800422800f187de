#!/bin/sh
# A whole update driven like a person: the real tool on a private X server,
# against the simulated controller and the local update server. Clicks
# "Search for device", accepts the question, waits for "Successfully
# programmed", saves a screenshot and checks the simulated flash and the
# log on standard error.
# Run it inside the update host's network namespace (in-netns.sh).
# Usage: update-by-click.sh TOOL QUORVEX-SIM UPDATE-SERVER SCREENSHOT
set -eu
tool=$1
sim=$2
server=$3
screenshot=$4
wait_s=90
image_size=50000
work=$(mktemp -d)
xvfb_pid=""
sim_pid=""
server_pid=""
trap 'kill $sim_pid $server_pid $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/xsession.sh"

head -c "$image_size" /dev/urandom >"$work/image"
"$server" --firmware "$work/image" --version 1.2.3 --connections 1 >"$work/server.log" 2>&1 &
server_pid=$!
start_xvfb
"$sim" --save-flash "$work/flash" -- "$tool" 2>"$work/sim.log" &
sim_pid=$!

window=$(find_window)
screenshot_painted "$window" "$screenshot"
click_search "$window"
question=$(find_window "$window")
bounded xdotool windowfocus --sync "$question" key Return

wait_for_log "$window" "Successfully programmed" || { echo "no success in the log"; exit 1; }
click_pane "$window" # clears the selection
screenshot_painted "$window" "$screenshot"

click_close "$window"
status=0
wait_exit "$sim_pid" || status=$?
sim_pid=""
cat "$work/sim.log"
[ "$status" -eq 0 ] || { echo "the tool exited with $status"; exit 1; }
cmp -n "$image_size" "$work/image" "$work/flash" || { echo "flash differs from the image"; exit 1; }
# The log outlives the window: each line on standard error with a time stamp.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}'
grep -Eq "^$stamp Successfully programmed\$" "$work/sim.log" || { echo "no log line on stderr"; exit 1; }
echo "the simulated flash holds the image"
