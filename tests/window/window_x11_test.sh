#!/usr/bin/env bash
# Starts the real program in a real X server with a file to choose and checks its window:
# mapped, titled "Vesquin", 400 by 400 pixels and not resizable, of the window class that its
# desktop entry names, and ready to encrypt the file at the first press of start.
# Exits 77 (skipped) without the X tools.
# Usage: window_x11_test.sh path/to/vesquin path/to/desktop-entry
set -euo pipefail
program=$(realpath "$1")
desktop_entry=$2
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xprop xdotool

start_xvfb_in "$scratch"
echo "plain" >"$work/a.txt"
start_program "$program" a.txt

width=$(sed -n 's/^ *Width: *//p' <<<"$window_info")
height=$(sed -n 's/^ *Height: *//p' <<<"$window_info")
[ "$width" = 400 ] && [ "$height" = 400 ] || fail "window is ${width}x${height}, not 400x400"

hints=$(xprop -id "$window_id" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 400 by 400' <<<"$hints" ||
    fail "minimum size is not 400x400: $hints"
grep -q 'program specified maximum size: 400 by 400' <<<"$hints" ||
    fail "maximum size is not 400x400: $hints"

# Desktops match a window to its menu entry by the class part of WM_CLASS.
wm_class=$(xprop -id "$window_id" WM_CLASS)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
[[ "$wm_class" == *", \"$startup_class\"" ]] || fail "WM_CLASS is $wm_class, the entry says $startup_class"

# The file from the command line is chosen: the first press of start (Tab from the first
# button, then space) encrypts it and writes its key file. The key file is placed first and
# the .qvl a folder flush later, so both are waited for.
xdotool windowfocus --sync "$window_id" key --delay 100 Tab space
# The key file is in place before the output takes its name: wait for both.
for _ in $(seq 300); do
    [ -s "$work/a_key.txt" ] && [ -f "$work/a.txt.qvl" ] && break
    sleep 0.1
done
[ -s "$work/a_key.txt" ] && [ -f "$work/a.txt.qvl" ] ||
    fail "start did not encrypt the file given on the command line: $(ls "$work")"

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: a fixed 400x400 window titled Vesquin, of class $startup_class, with the given file chosen"
