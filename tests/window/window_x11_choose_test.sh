#!/usr/bin/env bash
# The real program in a real X server chooses several files in its own file dialog: two
# names typed into the dialog's name field, then one press of start encrypts both.
# Exits 77 (skipped) without the X tools.
# Usage: window_x11_choose_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xdotool

start_xvfb_in "$scratch"
echo "first" >"$work/a.txt"
echo "second" >"$work/b b.txt"
start_program "$program"

# Without a window manager the keyboard focus stays where it was put.
xdotool windowfocus --sync "$window_id" key space  # "choose a file" has the focus
dialog=$(wait_for_other_window "no file dialog opened")
# The dialog opens in the working folder; quoted names select several files there.
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 '"a.txt" "b b.txt"'
xdotool key Return
for _ in $(seq 300); do
    xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable' || break
    sleep 0.1
done

# The focus is back on start.
xdotool windowfocus --sync "$window_id" key space
# Each key file is in place before its output takes its name: wait for all four.
for _ in $(seq 300); do
    [ -s "$work/a.txt.qvl" ] && [ -s "$work/b b.txt.qvl" ] && break
    sleep 0.1
done
for made in a.txt.qvl a_key.txt "b b.txt.qvl" "b b_key.txt"; do
    [ -s "$work/$made" ] || fail "the two files chosen in the dialog were not both encrypted: $(ls "$work")"
done

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: two files chosen together in the file dialog were both encrypted at one press of start"
