#!/usr/bin/env bash
# The real program in a real X server, asked to close by the desktop while a question is open
# (may a decryption replace a different a.txt?): the question goes as Keep, the job ends
# cancelled, a.txt stays as it was, and the program ends.
# Exits 77 (skipped) without the X tools.
# Usage: window_x11_question_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xdotool python3

start_xvfb_in "$scratch"
# Any key decrypts this to something other than what a.txt holds.
echo "plain" >"$work/a.txt"
echo "encrypted" >"$work/a.txt.qvl"
start_program "$program" "$work/a.txt.qvl"

# Without a window manager the keyboard focus stays where it was put: a .qvl file given on
# the command line puts it in the key entry.
xdotool windowfocus --sync "$window_id"
xdotool type --delay 20 20240131091500
xdotool key Return
wait_for_other_window "no question" >/dev/null

"$(dirname "$0")/wm_close.py" "$window_id"
wait_for_exit 300 || fail "the program did not end when its window was closed during a question"
[ "$(cat "$work/a.txt")" = plain ] || fail "a.txt was replaced"
grep -q 'Errno 125' "$work/log.txt" || fail "no cancel record: $(cat "$work/log.txt")"
left=$(cd "$work" && ls -A | sort | tr '\n' ' ')
[ "$left" = "a.txt a.txt.qvl log.txt " ] || fail "the closed job left: $left"
echo "ok: closing the window during a question kept the file and ended the program"
