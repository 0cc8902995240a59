#!/usr/bin/env bash
# The real program in a real X server during a long job: a 2 GiB encryption shows a
# progress bar that moves, and Esc cancels it, leaving no output and no temporary file.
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

start_xvfb_in "$scratch"
start_program "$program" "$input"  # chosen as the dialog would choose it


idle=$(bar_band)
keys Tab space  # from "choose a file" to "start cryption"
wait_for_bar "$idle"

# Stopped, the program cannot finish its job while the tools here take their time.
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

keys Escape
kill -CONT "$program_pid"
for _ in $(seq 600); do
    grep -q 'Errno 125' "$scratch/program.log" && break
    job_ended && fail "Esc did not cancel the job"
    sleep 0.1
done
grep -q 'Errno 125' "$scratch/program.log" || fail "the cancelled job printed no cancel line"

left=$(cd "$work" && ls -A | sort | tr '\n' ' ')
[ "$left" = "large.bin log.txt " ] || fail "the cancelled job left: $left"
grep -q 'Errno 125' "$work/log.txt" || fail "no cancel record in log.txt: $(cat "$work/log.txt")"

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: the progress bar moved during a 2 GiB encryption, and Esc cancelled it cleanly"
