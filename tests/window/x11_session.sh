# Sourced by the X11 tests: a private Xvfb server, the real program in a scratch working
# folder, and cleanup on exit. Sets scratch, work, program_pid and window_id; start_xvfb_in
# "$scratch" sets DISPLAY.

source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

scratch=$(mktemp -d)
# The activity log goes to the working directory: keep it out of the source tree.
work="$scratch/work"
mkdir "$work"
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        kill -CONT "$program_pid" 2>/dev/null || true
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    stop_xvfb
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$scratch"/*.log; do echo "== $log" >&2; cat "$log" >&2; done
    exit 1
}

# Starts the program ($1, with the arguments after it) in $work and waits for its mapped
# window; sets window_info too.
start_program() {
    # This server is a 96-dpi screen of its own; scale settings meant for the caller's screen
    # would make Qt draw the 400 logical pixels on more screen pixels than that.
    (cd "$work" && exec env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_FONT_DPI \
        -u QT_ENABLE_HIGHDPI_SCALING -u QT_USE_PHYSICAL_DPI -u QT_SCALE_FACTOR_ROUNDING_POLICY \
        QT_QPA_PLATFORM=xcb "$@") >"$scratch/program.log" 2>&1 &
    program_pid=$!
    window_info=
    for _ in $(seq 900); do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            local status=0
            wait "$program_pid" || status=$?
            fail "the program ended with status $status before showing its window"
        fi
        if window_info=$(xwininfo -name Vesquin 2>/dev/null) &&
            grep -q 'Map State: IsViewable' <<<"$window_info"; then
            break
        fi
        window_info=
        sleep 0.1
    done
    [ -n "$window_info" ] || fail "no mapped window titled Vesquin"
    window_id=$(sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$window_info")
}

# Waits up to a minute for a shown window of the program other than its main one (a dialog,
# a question) and prints its id; fails with $1 if none shows.
wait_for_other_window() { # what-is-missing
    for _ in $(seq 600); do
        for id in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
            if [ "$(printf '0x%x' "$id")" != "$window_id" ]; then
                echo "$id"
                return
            fi
        done
        sleep 0.1
    done
    fail "$1"
}

# Waits up to $1 tenths of a second for the program to end.
wait_for_exit() {
    for _ in $(seq "$1"); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$program_pid" 2>/dev/null; then
        return 1
    fi
    wait "$program_pid" 2>/dev/null || true
    program_pid=
}

# Without a window manager the keyboard focus stays where it was put.
keys() {
    xdotool windowfocus --sync "$window_id"
    xdotool key "$@"
}
# The 40 pixels above the status label, where the progress bar appears (needs xwd, xwdtopnm,
# pamcut and cksum).
bar_band() {
    xwd -silent -id "$window_id" | xwdtopnm 2>/dev/null | pamcut -top 0 -height 40 | cksum
}
# Whether a job has ended since $jobs_ended jobs had (none, unless set).
jobs_ended=0
job_ended() {
    [ "$(grep -c '^end wri :' "$scratch/program.log" || true)" -gt "$jobs_ended" ]
}
# Waits until the progress bar shows, and fails if the job ends first.
wait_for_bar() { # the band without the bar
    for _ in $(seq 1200); do
        [ "$(bar_band)" != "$1" ] && return
        job_ended && fail "the job ended before its progress bar appeared"
        sleep 0.05
    done
    fail "no progress bar appeared above the status label"
}
