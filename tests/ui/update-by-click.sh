#!/bin/sh
# A whole update driven like a person: the real tool on a private X server,
# against the simulated controller and the local update server. Clicks
# "Search for device", accepts the question, waits for "Successfully
# programmed", saves a screenshot and checks the simulated flash.
# Run it inside the update host's network namespace (in-netns.sh).
# Usage: update-by-click.sh TOOL QUORVEX-SIM UPDATE-SERVER SCREENSHOT
set -eu
tool=$1
sim=$2
server=$3
screenshot=$4
wait_s=60
image_size=50000
# The buttons' centres, measured from the window's corners.
search_from_right=75
search_from_top=25
close_from_right=60
close_from_bottom=25
# A point inside the log pane, from the top left corner.
pane_x=100
pane_y=100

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
click_at "$window" $((WIDTH - search_from_right)) "$search_from_top"
question=$(find_window "$window")
xdotool windowfocus --sync "$question" key Return

# Read the pane as a person would copy it: select all and copy.
log=""
for _ in $(seq "$wait_s"); do
    sleep 1
    click_at "$window" "$pane_x" "$pane_y"
    xdotool key ctrl+a ctrl+c
    log=$(xclip -o -selection clipboard 2>/dev/null || true)
    case $log in *"Successfully programmed"*) break ;; esac
done
echo "$log"
case $log in *"Successfully programmed"*) ;; *) echo "no success in the log"; exit 1 ;; esac
click_at "$window" "$pane_x" "$pane_y" # clears the selection
screenshot_painted "$window" "$screenshot"

click_at "$window" $((WIDTH - close_from_right)) $((HEIGHT - close_from_bottom))
status=0
wait_exit "$sim_pid" || status=$?
sim_pid=""
cat "$work/sim.log"
[ "$status" -eq 0 ] || { echo "the tool exited with $status"; exit 1; }
cmp -n "$image_size" "$work/image" "$work/flash" || { echo "flash differs from the image"; exit 1; }
echo "the simulated flash holds the image"
