#!/bin/sh
# A whole update through AT-SPI, as a screen reader sees the window: the real
# tool against the simulated controller and the local update server, in a
# private D-Bus session with its own accessibility bus; atspi-update.py
# drives it. DISPLAY is a private X server ("x11") or a headless weston:
# "wayland", "wayland-dark" (qt5ct's dark scheme) or "wayland-2x" (at 200 %).
# Under Wayland it saves weston's screenshots of the window as it came up
# (START) and when the update had ended (END).
# Run it inside the update host's network namespace (in-netns.sh).
# Usage: atspi-update.sh TOOL QUORVEX-SIM UPDATE-SERVER DISPLAY [START [END]]
set -eu
tool=$1
sim=$2
server=$3
display=$4
start_shot=${5:-}
end_shot=${6:-}
wait_s=60
image_size=50000
# The window at 200 %: twice its 600x400.
scaled_width=1200
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=""
weston_pid=""
server_pid=""
trap 'kill $server_pid $xvfb_pid $weston_pid 2>/dev/null || true; rm -rf "$work"' EXIT
. "$here/xsession.sh"
. "$here/wayland-session.sh"

head -c "$image_size" /dev/urandom >"$work/image"
"$server" --firmware "$work/image" --version 1.2.3 --connections 1 >"$work/server.log" 2>&1 &
server_pid=$!
# Private, so that the accessibility bus is this session's alone.
XDG_RUNTIME_DIR=$work/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
case $display in
x11) start_xvfb ;;
wayland) start_weston ;;
wayland-dark)
    use_dark_scheme
    start_weston
    ;;
wayland-2x)
    QT_SCALE_FACTOR=2
    export QT_SCALE_FACTOR
    start_weston 1600 1200
    ;;
*) echo "unknown display $display"; exit 2 ;;
esac
shot() { echo ". '$here/wayland-session.sh'; work='$work'; weston_window_shot '$1'"; }
set --
[ "$display" = x11 ] || {
    [ -z "$start_shot" ] || set -- --start "$(shot "$start_shot")"
    [ -z "$end_shot" ] || set -- "$@" --end "$(shot "$end_shot")"
}

status=0
dbus-run-session -- /usr/bin/python3 "$here/atspi-update.py" "$(seconds_left)" "$@" -- \
    "$sim" --save-flash "$work/flash" -- "$tool" >"$work/flow.log" 2>"$work/sim.log" || status=$?
cat "$work/flow.log"
[ "$status" -eq 0 ] || { tail -n 40 "$work/sim.log"; echo "the update through AT-SPI failed"; exit 1; }
cmp -n "$image_size" "$work/image" "$work/flash" || { echo "flash differs from the image"; exit 1; }
if [ "$display" = wayland-2x ]; then
    width=$(identify -format %w "$end_shot")
    [ "$width" -ge "$scaled_width" ] || { echo "at 200 % the window is $width px wide"; exit 1; }
fi
echo "the simulated flash holds the image"
