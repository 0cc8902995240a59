#!/usr/bin/env bash
# Starts the real program in a real X server and checks its window: mapped, titled
# "Vesquin", 400 by 400 pixels and not resizable. Exits 77 (skipped) without the X tools.
# Usage: window_x11_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xprop

start_xvfb
start_program "$program"

width=$(sed -n 's/^ *Width: *//p' <<<"$window_info")
height=$(sed -n 's/^ *Height: *//p' <<<"$window_info")
[ "$width" = 400 ] && [ "$height" = 400 ] || fail "window is ${width}x${height}, not 400x400"

hints=$(xprop -id "$window_id" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 400 by 400' <<<"$hints" ||
    fail "minimum size is not 400x400: $hints"
grep -q 'program specified maximum size: 400 by 400' <<<"$hints" ||
    fail "maximum size is not 400x400: $hints"

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: a fixed 400x400 window titled Vesquin"
