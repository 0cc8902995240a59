#!/usr/bin/env bash
# The real program in a real X server, started twice a moment apart as a file manager starts
# it once per selected file: the second start hands its file to the first one's window and
# ends, and the one window holds both files, which one press of start encrypts. A later start
# with --start replaces the choice and encrypts its file at once, in the same window.
# Exits 77 (skipped) without the X tools.
# Usage: window_x11_single_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xdotool

# The session's runtime folder, where the window listens, of this test's own.
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_xvfb_in "$scratch"
echo "first" >"$work/a.txt"
echo "second" >"$work/b b.txt"
echo "third" >"$work/c.txt"

(cd "$work" && QT_QPA_PLATFORM=xcb exec "$program" a.txt) >"$scratch/program.log" 2>&1 &
program_pid=$!
sleep 0.2
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$program" "b b.txt") >"$scratch/second.log" 2>&1 &
second_pid=$!
for _ in $(seq 100); do
    kill -0 "$second_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$second_pid" 2>/dev/null; then
    kill "$second_pid"
    fail "the second start opened a window of its own"
fi
wait "$second_pid" || fail "the second start ended with status $?"
kill -0 "$program_pid" 2>/dev/null || fail "the first start ended"

window_id=
for _ in $(seq 600); do
    ids=$(xdotool search --onlyvisible --name '^Vesquin$' 2>/dev/null || true)
    if [ -n "$ids" ]; then
        window_id=$(printf '0x%x' "$(head -n 1 <<<"$ids")")
        break
    fi
    sleep 0.1
done
[ -n "$window_id" ] || fail "no window titled Vesquin"
[ "$(wc -l <<<"$ids")" = 1 ] || fail "$(wc -l <<<"$ids") windows titled Vesquin opened"

# Both files are chosen: the first press of start (Tab from "choose a file", then space)
# encrypts the two.
sleep 1  # the window gathers the starts of a moment before they are one set
xdotool windowfocus --sync "$window_id" key --delay 100 Tab space
for _ in $(seq 300); do
    [ -s "$work/a.txt.qvl" ] && [ -s "$work/b b.txt.qvl" ] && break
    sleep 0.1
done
for made in a.txt.qvl a_key.txt "b b.txt.qvl" "b b_key.txt"; do
    [ -s "$work/$made" ] || fail "the one window did not hold both files: $(ls "$work")"
done

# Later, with --start: a choice of its own, started at once.
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$program" --start c.txt) >"$scratch/third.log" 2>&1 ||
    fail "the third start ended with status $?"
for _ in $(seq 300); do
    [ -s "$work/c.txt.qvl" ] && break
    sleep 0.1
done
[ -s "$work/c_key.txt" ] || fail "the window did not encrypt the file of a later --start: $(ls "$work")"
[ "$(grep -c '^open st :' "$scratch/program.log")" = 3 ] ||
    fail "the window ran other files than the three: $(cat "$scratch/program.log")"

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: two starts a moment apart made one window with both files; a later --start replaced the choice and encrypted at once"
