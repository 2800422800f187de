# Shared by the tests that drive the real tool on a private X server.
# Source it after setting `work` (a scratch directory) and `wait_s` (the seconds
# all waits of the session may take together).
title="Quorvex Update Tool"
# The buttons' centres, measured from the window's corners, and a point
# inside the log pane from the top left corner.
search_from_right=75
search_from_top=25
close_from_right=60
close_from_bottom=25
pane_x=100
pane_y=100

# All waits of a session end at one deadline, wait_s seconds after its X
# server starts, so that a test that stalls reports what it saw before
# CTest's own timeout stops it silently.
in_time() { [ "$(date +%s)" -lt "$deadline" ]; }
# At least 1: "timeout 0" would mean no bound at all.
seconds_left() { left=$((deadline - $(date +%s))); echo $((left > 0 ? left : 1)); }

# An X client talking to a wedged server waits for ever: each one gets a
# bound, within the session's deadline.
bounded() {
    left=$(seconds_left)
    timeout $((left < 10 ? left : 10)) "$@"
}

# -displayfd picks a free display itself, so parallel tests cannot collide
# (in a private network namespace only with in-netns.sh's own X directories).
# Without -noreset the server resets when its last client leaves, and drops
# a client that connects meanwhile: the tool, right after the check below.
start_xvfb() {
    deadline=$(($(date +%s) + wait_s))
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" \
        2>>"$work/xvfb.log" &
    xvfb_pid=$!
    while [ ! -s "$work/display" ] && kill -0 "$xvfb_pid" 2>/dev/null && in_time; do
        sleep 0.1
    done
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
    unset QT_QPA_PLATFORM
    bounded xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    echo "Xvfb on \"$DISPLAY\" takes no client:" >&2
    cat "$work/xvfb.log" >&2
    return 1
}

# The "darker" colour scheme of qt5ct, or of qt6ct for a tool built with Qt 6
# (a Qt 5 theme plugin would not load there, and the scheme would not apply),
# for the programs started from here on. Needs `tool`.
use_dark_scheme() {
    ct=qt5ct
    ldd "$tool" | grep -q 'libQt6Core' && ct=qt6ct
    mkdir -p "$work/config/$ct"
    cat >"$work/config/$ct/$ct.conf" <<CONF
[Appearance]
color_scheme_path=/usr/share/$ct/colors/darker.conf
custom_palette=true
style=Fusion
CONF
    XDG_CONFIG_HOME=$work/config
    QT_QPA_PLATFORMTHEME=$ct
    export XDG_CONFIG_HOME QT_QPA_PLATFORMTHEME
}

# Prints the id of the visible window with the tool's title, once it is there;
# with an argument, one that is not that window (a dialog with the same title).
find_window() {
    while in_time; do
        for id in $(bounded xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
            [ "$id" != "${1:-}" ] && { echo "$id"; return 0; }
        done
        sleep 0.1
    done
    echo "no window titled \"$title\"; the logs of this test:" >&2
    tail -n 20 "$work"/*.log >&2 2>/dev/null || true
    return 1
}

# Saves a screenshot of the window (sets X, Y, WIDTH, HEIGHT) once it has
# painted its grey background.
screenshot_painted() {
    eval "$(bounded xdotool getwindowgeometry --shell "$1")"
    pixel=none
    while in_time; do
        bounded import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$2"
        pixel=$(convert "$2" -format "%[hex:p{2,2}]" info:)
        [ "$pixel" = B5B5B5 ] && return 0
        sleep 0.1
    done
    echo "window never painted its background (got $pixel)" >&2
    return 1
}

# True when the screenshot's "Close" label is dark text on the button's light
# face, as the style sheet has it under every palette.
close_label_dark() {
    centre="$((WIDTH - close_from_right - 15))+$((HEIGHT - close_from_bottom - 5))"
    [ "$(convert "$1" -crop "30x10+$centre" -format '%[fx:minima.intensity<0.3]' info:)" = 1 ]
}

# The centre and the size of a window, as "X Y WIDTH HEIGHT".
window_box() {
    (
        eval "$(bounded xdotool getwindowgeometry --shell "$1")"
        echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2)) $WIDTH $HEIGHT"
    )
}

# True when window $2 (a dialog) is about centred on window $1: its centre
# within an eighth of that window's size (Qt centres a box before its last
# resize), far nearer than the screen's centre would be.
centred_on() {
    # shellcheck disable=SC2046 # the numbers split into words
    set -- $(window_box "$1") $(window_box "$2")
    dx=$(($1 - $5))
    dy=$(($2 - $6))
    [ "${dx#-}" -le $(($3 / 8)) ] && [ "${dy#-}" -le $(($4 / 8)) ]
}

# Clicks at a point of the window given from its top left corner.
click_at() {
    bounded xdotool mousemove --window "$1" "$2" "$3"
    bounded xdotool click 1
}

# The window's parts, as a person clicks them (after screenshot_painted).
click_search() { click_at "$1" $((WIDTH - search_from_right)) "$search_from_top"; }
click_close() { click_at "$1" $((WIDTH - close_from_right)) $((HEIGHT - close_from_bottom)); }
click_pane() { click_at "$1" "$pane_x" "$pane_y"; }

# Waits until the log pane shows TEXT, reading it as a person would copy it:
# select all and copy. Prints the pane; false if the text never came.
wait_for_log() {
    pane=""
    while in_time; do
        sleep 1
        click_pane "$1"
        bounded xdotool key ctrl+a ctrl+c
        pane=$(bounded xclip -o -selection clipboard 2>/dev/null || true)
        case $pane in *"$2"*) echo "$pane"; return 0 ;; esac
    done
    echo "$pane"
    return 1
}

# Waits until process $1 has ended and returns its exit status.
wait_exit() {
    timeout "$(seconds_left)" sh -c "while kill -0 $1 2>/dev/null; do sleep 0.1; done" || {
        echo "process $1 did not exit" >&2
        return 1
    }
    status=0
    wait "$1" || status=$?
    return "$status"
}
