# Shared by the tests that drive the real tool on a private X server.
# Source it after setting `work` (a scratch directory) and `wait_s`.
title="Quorvex Update Tool"

# -displayfd picks a free display itself, so parallel tests cannot collide.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq $((wait_s * 10))); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
    unset QT_QPA_PLATFORM
}

# Prints the id of the visible window with the tool's title, once it is there;
# with an argument, one that is not that window (a dialog with the same title).
find_window() {
    for _ in $(seq $((wait_s * 10))); do
        for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
            [ "$id" != "${1:-}" ] && { echo "$id"; return 0; }
        done
        sleep 0.1
    done
    echo "no window titled \"$title\"" >&2
    return 1
}

# Saves a screenshot of the window (sets X, Y, WIDTH, HEIGHT) once it has
# painted its grey background.
screenshot_painted() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    for _ in $(seq $((wait_s * 10))); do
        import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$2"
        pixel=$(convert "$2" -format "%[hex:p{2,2}]" info:)
        [ "$pixel" = B5B5B5 ] && return 0
        sleep 0.1
    done
    echo "window never painted its background (got $pixel)" >&2
    return 1
}

# Clicks at a point of the window given from its top left corner.
click_at() {
    xdotool mousemove --window "$1" "$2" "$3"
    xdotool click 1
}

# Waits until process $1 has ended and returns its exit status.
wait_exit() {
    timeout "$wait_s" sh -c "while kill -0 $1 2>/dev/null; do sleep 0.1; done" || {
        echo "process $1 did not exit" >&2
        return 1
    }
    status=0
    wait "$1" || status=$?
    return "$status"
}
