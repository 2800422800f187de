#!/bin/sh
# Starts the tool on a private X server, finds its window by title, saves a
# screenshot, closes the window as a person does (HOW: "click" on "Close", or
# the "ctrl+q" keys) or as a closed terminal does ("sighup", sent while the
# box that finds no controller is open), and expects exit status 0. With "dark", under qt5ct's dark colour scheme.
# Usage: close-window.sh TOOL SCREENSHOT HOW [dark]
set -eu
tool=$1
screenshot=$2
how=$3
scheme=${4:-}
wait_s=40

work=$(mktemp -d)
xvfb_pid=""
tool_pid=""
trap 'kill $tool_pid $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/xsession.sh"

start_xvfb
[ "$scheme" = dark ] && use_dark_scheme
"$tool" &
tool_pid=$!

window=$(find_window)
screenshot_painted "$window" "$screenshot"
close_label_dark "$screenshot" || { echo "the Close label is not dark on its face"; exit 1; }
case $how in
click) click_close "$window" ;;
sighup)
    click_search "$window"
    find_window "$window" >/dev/null
    kill -HUP "$tool_pid"
    ;;
*) bounded xdotool windowfocus --sync "$window" key "$how" ;;
esac

status=0
wait_exit "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || { echo "the tool exited with $status"; exit 1; }
