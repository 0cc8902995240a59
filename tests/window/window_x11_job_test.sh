#!/usr/bin/env bash
# The real program in a real X server during a long job: a 2 GiB encryption shows a
# progress bar that moves, and Esc cancels it, leaving no output and no temporary file.
# The job is held at a gate until the bar has shown: the first file of the set, a small
# decryption, asks whether it may replace a different file, and the test answers Keep.
# Exits 77 (skipped) without the X tools or the disk space for the output.
# With a second argument, also saves a PNG of the window during the job there.
# Usage: window_x11_job_test.sh path/to/vesquin [screenshot.png]
set -euo pipefail
program=$(realpath "$1")
screenshot=
if [ $# -ge 2 ]; then screenshot=$(realpath -m "$2"); fi
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xdotool xwd xwdtopnm pamcut cksum
if [ -n "$screenshot" ]; then need_tools pnmtopng; fi

size=$((2 << 30))
available=$(df --output=avail -B1 "$scratch" | tail -n 1)
if [ "$available" -lt $((size + (256 << 20))) ]; then
    echo "skipped: $scratch has $((available >> 20)) MiB free; the output needs $((size >> 20)) MiB"
    exit 77
fi
input="$work/large.bin"
truncate -s "$size" "$input"  # sparse: only the output takes space

# Any key decrypts the gate to something other than what a.txt holds.
echo "plain" >"$work/a.txt"
echo "encrypted" >"$work/a.txt.qvl"

start_xvfb_in "$scratch"
start_program "$program" "$work/a.txt.qvl" "$input"  # chosen as the dialog would choose them

# Each cancelled or kept file leaves a cancel record.
cancels() {
    grep -o 'Errno 125' "$work/log.txt" 2>/dev/null | wc -l
}
idle=$(bar_band)
# A .qvl file given on the command line puts the keyboard in the key entry.
xdotool windowfocus --sync "$window_id"
xdotool type --delay 20 20240131091500
keys Return
gate=$(wait_for_other_window "the first file asked no question")
wait_for_bar "$idle"

# Keep (the default) opens the gate; stopped at once, the program is still at the start of
# the large file while the tools here take their time.
xdotool windowfocus --sync "$gate" key Return
kill -STOP "$program_pid"
first=$(bar_band)
moved=
for _ in $(seq 100); do
    kill -CONT "$program_pid"
    sleep 0.1
    kill -STOP "$program_pid"
    if [ "$(bar_band)" != "$first" ]; then
        moved=yes
        break
    fi
done
[ -n "$moved" ] || fail "the progress bar did not move"
if [ -n "$screenshot" ]; then
    xwd -silent -id "$window_id" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
fi
job_ended && fail "the job ended before Esc could cancel it"

[ "$(cancels)" -eq 1 ] || fail "Keep left no cancel record of the first file: $(cat "$work/log.txt")"
keys Escape
kill -CONT "$program_pid"
for _ in $(seq 600); do
    [ "$(cancels)" -ge 2 ] && break
    job_ended && fail "Esc did not cancel the job"
    sleep 0.1
done
[ "$(cancels)" -eq 2 ] || fail "no cancel record of the large file in log.txt: $(cat "$work/log.txt")"

left=$(cd "$work" && ls -A | sort | tr '\n' ' ')
[ "$left" = "a.txt a.txt.qvl large.bin log.txt " ] || fail "the cancelled job left: $left"
[ "$(cat "$work/a.txt")" = plain ] || fail "Keep replaced a.txt"

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: the progress bar moved during a 2 GiB encryption, and Esc cancelled it cleanly"
