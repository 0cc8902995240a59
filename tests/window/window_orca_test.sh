#!/usr/bin/env bash
# The real program in a real X server with Orca running over a private AT-SPI bus, as a blind
# user runs it: what Orca would say, taken from its debug log (the speech it sends to
# speech-dispatcher, whether or not a synthesiser is installed). Orca must name the window a
# frame, speak the key in groups of digits, say the file chosen in the file dialog, and at the
# end of a set name the file that was not done and why. Exits 77 (skipped) without Orca or
# the X tools (scripts/setup.sh test installs them).
# Usage: window_orca_test.sh path/to/vesquin
set -euo pipefail
if [ -z "${VESQUIN_ORCA_SESSION:-}" ]; then
    if ! command -v orca >/dev/null || ! command -v dbus-run-session >/dev/null; then
        echo "skipped: orca or dbus-run-session is not installed (scripts/setup.sh test installs them)"
        exit 77
    fi
    # A session bus of its own: the caller's desktop and screen reader never hear this one.
    exec dbus-run-session -- env VESQUIN_ORCA_SESSION=1 bash "$0" "$@"
fi
program=$(realpath "$1")
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xdotool xwininfo
orca_pid=
trap '[ -z "$orca_pid" ] || kill "$orca_pid" 2>/dev/null || true; cleanup' EXIT

start_xvfb_in "$scratch"
export HOME="$scratch/home"  # Orca's settings, and nobody else's
mkdir -p "$HOME"
spoken="$scratch/orca.debug"
# Orca writes its debug log in blocks and flushes it as it ends: the scene is played first,
# waiting on what the program does, and what was said is read once Orca has stopped.
orca --replace --debug-file="$spoken" >"$scratch/orca.log" 2>&1 &
orca_pid=$!
wait_for() { # file, pattern, what is missing
    for _ in $(seq 600); do
        grep -a -q "$2" "$1" 2>/dev/null && return
        sleep 0.1
    done
    fail "$3"
}
settle() { sleep 3; }  # time for Orca to hear an event and speak it
settle

echo "plain" >"$work/a.txt"
start_program "$program" "$work/a.txt"
settle
keys Tab space  # from "choose a file" to "start cryption", which encrypts
wait_for "$work/log.txt" "a.txt" "the encryption left no record"
for _ in $(seq 300); do
    [ -s "$work/a_key.txt" ] && break
    sleep 0.1
done
key=$(cat "$work/a_key.txt")
settle

# The file dialog: a typed name and Enter; Orca says the start button, then what was chosen.
keys ctrl+o
wait_other=$(wait_for_other_window "the file dialog did not open")
xdotool windowfocus --sync "$wait_other"
xdotool type --delay 20 "$work/a.txt.qvl"
xdotool key Return
settle

# Two files, one gone by the time the set starts.
echo "second" >"$work/second.txt"
keys ctrl+o
wait_other=$(wait_for_other_window "the file dialog did not open again")
xdotool windowfocus --sync "$wait_other"
xdotool type --delay 20 '"a.txt" "second.txt"'
xdotool key Return
settle
rm "$work/second.txt"
keys space
wait_for "$work/log.txt" "second.txt" "the missing file left no record"
settle
kill -TERM "$orca_pid"
wait "$orca_pid" 2>/dev/null || true
orca_pid=

said() { grep -a -F -q "SPEECH OUTPUT: '$1" "$spoken"; }
check() { # text, what is missing
    said "$1" && return
    echo "== what Orca said" >&2
    grep -a 'SPEECH OUTPUT' "$spoken" >&2 || true
    fail "$2"
}
check "Vesquin frame" "Orca did not name the window a frame"
check "notification key ${key:0:4} ${key:4:2} ${key:6:2} ${key:8:2} ${key:10:2} ${key:12:2}" \
    "Orca did not speak the key $key in groups"
! said "notification $key" || fail "Orca spoke the key as one number"
# With the button the focus comes back to, or as the window's message.
said "Decrypts a.txt.qvl with the key below" || said "notification your file is:$work/a.txt.qvl" ||
    check "notification your file is:$work/a.txt.qvl" "Orca did not say the file chosen in the dialog"
said "Encrypts or decrypts the 2 files chosen: a.txt, second.txt" ||
    check "notification 2 files chosen: a.txt, second.txt" "Orca did not name the two files chosen"
check "notification 1 of 2 files done! not done: second.txt. second.txt: cannot open" \
    "Orca did not say which file was not done and why"
echo "ok: Orca named the frame, spoke the key $key in groups, the file chosen, the two files and the one not done"
