# Sourced by the tests that need an X server: a check for the tools they use, and a private
# Xvfb, so that parallel runs and the caller's own display never meet. The caller defines
# fail(), which gets what went wrong.

xvfb_pid=

# Exits 77 (skipped) unless every named tool is installed.
need_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: $tool is not installed (scripts/setup.sh test installs it)"
            exit 77
        fi
    done
}

# Starts the server with its log and display number in the given folder, and exports DISPLAY.
start_xvfb_in() { # folder
    # -displayfd picks a free display and writes its number, so parallel runs never collide.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Generous waits: a loaded two-core machine running a sanitizer build is slow to start.
    for _ in $(seq 1200); do
        [ -s "$1/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
        sleep 0.1
    done
    [ -s "$1/display" ] || fail "Xvfb gave no display number"
    export DISPLAY=":$(head -n 1 "$1/display")"
}

stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    xvfb_pid=
}
