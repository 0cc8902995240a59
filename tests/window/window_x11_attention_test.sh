#!/usr/bin/env bash
# The real program in a real X server: a job long enough to show its progress bar that ends
# while another window has the focus makes the window ask for attention (a _NET_WM_STATE
# message to the root window, which a window manager turns into a flashing taskbar entry); one
# that ends while the window is active does not. Exits 77 (skipped) without the X tools or the
# disk space.
# Usage: window_x11_attention_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xwininfo xdotool xwd xwdtopnm pamcut cksum xev xlogo

size=$((1 << 30))
available=$(df --output=avail -B1 "$scratch" | tail -n 1)
if [ "$available" -lt $((2 * size + (256 << 20))) ]; then
    echo "skipped: $scratch has $((available >> 20)) MiB free; the outputs need $((2 * size >> 20)) MiB"
    exit 77
fi
truncate -s "$size" "$work/large.bin"  # sparse: only the output takes space

start_xvfb_in "$scratch"
# Without a window manager, what would ask it for attention goes to the root window.
xev -root -event structure >"$scratch/root-events.log" 2>&1 &
xev_pid=$!
xlogo >/dev/null 2>&1 &
other_pid=$!
trap 'kill "$xev_pid" "$other_pid" 2>/dev/null || true; cleanup' EXIT
start_program "$program" "$work/large.bin"
other_id=
for _ in $(seq 300); do
    other_id=$(xdotool search --name '^xlogo$' 2>/dev/null | head -n 1) && [ -n "$other_id" ] && break
    sleep 0.1
done
[ -n "$other_id" ] || fail "the other window did not appear"

requests() { grep -A1 "^ClientMessage event, .*, window $window_id," "$scratch/root-events.log" |
    grep -c '(_NET_WM_STATE)' || true; }
# Encrypts the file to the end: the window is left active, or the other window takes the focus
# once the bar shows (while the program is stopped, so that the job cannot end first).
run_job() { # active|elsewhere, then the keys that start the job
    local idle where=$1
    shift
    jobs_ended=$(grep -c '^end wri :' "$scratch/program.log" || true)
    idle=$(bar_band)
    keys "$@"
    wait_for_bar "$idle"
    if [ "$where" = elsewhere ]; then
        kill -STOP "$program_pid"
        xdotool windowfocus --sync "$other_id"
        kill -CONT "$program_pid"
    fi
    for _ in $(seq 1200); do
        job_ended && break
        sleep 0.1
    done
    job_ended || fail "the job did not end"
    sleep 1  # time for the window to show the end, and for a request to arrive
}

before=$(requests)
run_job active Tab space  # from "choose a file" to "start cryption"
[ "$(requests)" = "$before" ] || fail "a job that ended in the active window asked for attention"
# The same file again: the focus is back on start.
run_job elsewhere space
[ "$(requests)" -gt "$before" ] || fail "a job that ended in the background did not ask for attention"

kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: a long job that ends in the background asks for attention, one in the active window does not"
