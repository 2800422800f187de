#!/bin/sh
# A whole update driven like a person: the real tool on a private X server,
# against the simulated controller and the local update server. Clicks
# "Search for device", accepts the question, waits for "Successfully
# programmed", saves a screenshot and checks the simulated flash and the
# log on standard error. With "sigterm", sends SIGTERM (as a logout does)
# during the flash write instead: the tool finishes the write and quits.
# With "closed-stderr", the tool's standard error is a pipe whose reader is
# gone (a pager quit): the update goes on all the same. With "keys", by the
# keyboard alone: Return on the focused "Search for device", Return for Yes,
# and Ctrl+Q at the end.
# Run it inside the update host's network namespace (in-netns.sh).
# Usage: update-by-click.sh TOOL QUORVEX-SIM UPDATE-SERVER SCREENSHOT
#        [sigterm|closed-stderr|keys]
set -eu
tool=$1
sim=$2
server=$3
screenshot=$4
how=${5:-click}
# The first erase lasts this long: a signal sent a little after "Programming..."
# lands inside the write.
erase_ms=1500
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
sim_timing=""
[ "$how" = sigterm ] && sim_timing="--erase-ms $erase_ms"
if [ "$how" = closed-stderr ]; then
    # true reads nothing and exits; pipefail gives the tool's own status.
    "$sim" --save-flash "$work/flash" -- bash -c 'set -o pipefail; "$0" 2>&1 >/dev/null | true' \
        "$tool" 2>"$work/sim.log" &
else
    # shellcheck disable=SC2086 # the timing options split into words
    "$sim" $sim_timing --save-flash "$work/flash" -- "$tool" 2>"$work/sim.log" &
fi
sim_pid=$!

window=$(find_window)
screenshot_painted "$window" "$screenshot"
if [ "$how" = keys ]; then
    bounded xdotool windowfocus --sync "$window" key Return
else
    click_search "$window"
fi
question=$(find_window "$window")
centred_on "$window" "$question" ||
    { echo "the question is not centred on the window: $(window_box "$question")"; exit 1; }
bounded xdotool windowfocus --sync "$question" key Return

if [ "$how" = sigterm ]; then
    while ! grep -q "Programming\.\.\." "$work/sim.log" && in_time; do sleep 0.1; done
    sleep 0.5
    kill -TERM "$sim_pid" # passed on to the tool
else
    wait_for_log "$window" "Successfully programmed" || { echo "no success in the log"; exit 1; }
    # A click that clears the selection, late enough not to make a double
    # click with wait_for_log's last, which would select a word.
    sleep 1
    click_pane "$window"
    screenshot_painted "$window" "$screenshot"
    if [ "$how" = keys ]; then
        bounded xdotool windowfocus --sync "$window" key ctrl+q
    else
        click_close "$window"
    fi
fi
status=0
wait_exit "$sim_pid" || status=$?
sim_pid=""
cat "$work/sim.log"
[ "$status" -eq 0 ] || { echo "the tool exited with $status"; exit 1; }
cmp -n "$image_size" "$work/image" "$work/flash" || { echo "flash differs from the image"; exit 1; }
[ "$how" = closed-stderr ] && { echo "the simulated flash holds the image"; exit 0; }
# The log outlives the window: each line on standard error with a time stamp.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}'
grep -Eq "^$stamp Successfully programmed\$" "$work/sim.log" || { echo "no log line on stderr"; exit 1; }
if [ "$how" = sigterm ]; then
    grep -q "The window will close when the write has finished" "$work/sim.log" ||
        { echo "the close did not wait for the write"; exit 1; }
    grep -q "left DFU mode: no" "$work/sim.log" || { echo "left update mode after a stop"; exit 1; }
fi
echo "the simulated flash holds the image"
