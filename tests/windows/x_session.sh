# Shared by the tests that run the Windows program under Wine: an X server and a Wine prefix
# of their own, and patient waits for what the program shows. Sourced; the caller's scratch
# folder holds the logs and the prefix. After start_x, "${wine[@]}" runs a Windows program.

source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
x_scratch=
program_pid=
wine=()

fail() {
    echo "FAIL: $*" >&2
    for log in "$x_scratch"/*.log; do echo "== $log" >&2; cat "$log" >&2; done
    exit 1
}

start_x() { # scratch-folder, path/to/wine.sh
    x_scratch=$1
    # A prefix's desktop belongs to one display, so parallel tests cannot share a prefix.
    wine=("$2" "$x_scratch/prefix")
    start_xvfb_in "$x_scratch"
    export WINE_DISPLAY=$DISPLAY
    "${wine[@]}" --serve
}

stop_x() {
    if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
    if [ ${#wine[@]} -gt 0 ]; then timeout 30 "${wine[@]}" --stop 2>/dev/null || true; fi
    stop_xvfb
}

# Waits up to two minutes, generous for a loaded two-core machine starting Wine.
wait_until() { # what, shell-condition
    for _ in $(seq 1200); do
        if eval "$2"; then return 0; fi
        if [ -n "$program_pid" ] && ! kill -0 "$program_pid" 2>/dev/null; then
            fail "the program ended while waiting for $1"
        fi
        sleep 0.1
    done
    fail "timed out waiting for $1"
}

# Prints the id of the viewable top-level window whose title matches the pattern.
viewable_window() { # title-pattern
    local id
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# Prints the id of a viewable window of the program, other than the given one, at least
# 300 pixels wide: a dialog, which Wine's open-file dialog shows without a title.
viewable_dialog() { # main-window
    local id width
    for id in $(xdotool search --onlyvisible --class vesquin.exe 2>/dev/null); do
        [ "$id" != "$1" ] || continue
        width=$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Width: *//p')
        if [ "${width:-0}" -ge 300 ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

wait_for_dialog() { # main-window
    wait_until "a dialog" "viewable_dialog '$1' >/dev/null"
    viewable_dialog "$1"
}

wait_for_window() { # title-pattern
    wait_until "a window titled '$1'" "viewable_window '$1' >/dev/null"
    viewable_window "$1"
}

# Without a window manager nothing gives a window the keyboard: the test does.
press() { # window, key...
    local window=$1
    shift
    xdotool windowfocus --sync "$window"
    xdotool key --delay 50 "$@"
}

# Closes the window as Alt+F4 would, and waits for the program to end.
close_program() { # window
    press "$1" alt+F4
    for _ in $(seq 300); do
        kill -0 "$program_pid" 2>/dev/null || { program_pid=; return 0; }
        sleep 0.1
    done
    fail "the program did not end when its window was closed"
}
