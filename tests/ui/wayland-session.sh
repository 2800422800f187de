# A real Wayland compositor for the tests: weston's headless backend. Source it
# after xsession.sh, with `work` set and XDG_RUNTIME_DIR a private directory.
# --debug lets weston-screenshooter in; it needs the pixman renderer.
wayland_socket=wayland-quorvex

# Usage: start_weston [WIDTH HEIGHT] (of its output, default 1024x768)
start_weston() {
    deadline=$(($(date +%s) + wait_s))
    weston --backend=headless-backend.so --use-pixman --width="${1:-1024}" --height="${2:-768}" \
        --socket="$wayland_socket" --idle-time=0 --debug --log="$work/weston.log" \
        >/dev/null 2>&1 &
    weston_pid=$!
    while [ ! -S "$XDG_RUNTIME_DIR/$wayland_socket" ] && kill -0 "$weston_pid" 2>/dev/null &&
        in_time; do
        sleep 0.05
    done
    [ -S "$XDG_RUNTIME_DIR/$wayland_socket" ] || {
        echo "weston did not start:" >&2
        cat "$work/weston.log" >&2
        return 1
    }
    unset DISPLAY
    WAYLAND_DISPLAY=$wayland_socket
    QT_QPA_PLATFORM=wayland
    export WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# Saves the window's grey face, as weston shows it, into $1: the whole output
# cropped to the largest patch of the window's background colour (weston's
# wallpaper has stray pixels of it).
# Retried until the window has painted its face.
weston_window_shot() {
    for _ in $(seq 50); do
        rm -f "$work"/wayland-screenshot-*.png
        (cd "$work" && timeout 10 weston-screenshooter)
        whole=$(ls "$work"/wayland-screenshot-*.png)
        box=$(convert "$whole" -alpha off -fill black +opaque "#B5B5B5" -fill white \
            -opaque "#B5B5B5" -define connected-components:verbose=true \
            -define connected-components:area-threshold=1000 -connected-components 4 null: |
            awk '/srgb\(255,255,255\)/ { print $2; exit }')
        [ -n "$box" ] && { convert "$whole" -crop "$box" +repage "$1"; return 0; }
        sleep 0.1
    done
    echo "the window never painted its face" >&2
    return 1
}
