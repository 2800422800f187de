#!/bin/sh
# Starts the tool on a private X server, finds its window by title, saves a
# screenshot, clicks "Close" with the mouse and expects exit status 0.
# Usage: close-by-click.sh TOOL SCREENSHOT
set -eu
tool=$1
screenshot=$2
title="Quorvex Update Tool"
wait_s=20
# The Close button's centre, measured from the window's bottom right corner.
close_from_right=60
close_from_bottom=25

work=$(mktemp -d)
xvfb_pid=""
tool_pid=""
trap 'kill $tool_pid $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT

# -displayfd picks a free display itself, so parallel tests cannot collide.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq $((wait_s * 10))); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset QT_QPA_PLATFORM

"$tool" &
tool_pid=$!

window=$(timeout "$wait_s" xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"

# Wait until the window has painted its grey background before the screenshot.
for _ in $(seq $((wait_s * 10))); do
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$screenshot"
    pixel=$(convert "$screenshot" -format "%[hex:p{2,2}]" info:)
    [ "$pixel" = B5B5B5 ] && break
    sleep 0.1
done
[ "$pixel" = B5B5B5 ] || { echo "window never painted its background (got $pixel)"; exit 1; }

xdotool mousemove --window "$window" $((WIDTH - close_from_right)) $((HEIGHT - close_from_bottom))
xdotool click 1

status=0
timeout "$wait_s" sh -c "while kill -0 $tool_pid 2>/dev/null; do sleep 0.1; done" || {
    echo "the tool did not exit after Close"
    exit 1
}
wait "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || { echo "the tool exited with $status"; exit 1; }
