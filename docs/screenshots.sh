#!/usr/bin/env bash
# Retakes the README's screenshots from the real program in a private X server: the window
# after an encryption (screenshot.png), and during a 2 GiB encryption with its progress bar
# part-way (progress.png). The files shown live in /tmp/vesquin-shot, made for the shots and
# removed afterwards, so that the pictures show a tidy path rather than a scratch folder.
# Needs the tools that `scripts/setup.sh test` installs, and 2 GiB free in /tmp.
# Usage: docs/screenshots.sh path/to/vesquin [output-folder, docs/ by default]
set -euo pipefail
program=$(realpath "$1")
out=$(realpath "${2:-$(dirname "$0")}")
source "$(dirname "$0")/../tests/window/x11_session.sh"
need_tools Xvfb xwininfo xdotool xwd xwdtopnm pnmtopng pamcut cksum

shots=/tmp/vesquin-shot
[ ! -e "$shots" ] || fail "$shots exists already; remove it first"
trap 'cleanup; rm -rf "$shots"' EXIT

capture() {
    xwd -silent -id "$window_id" | xwdtopnm 2>/dev/null | pnmtopng >"$1"
}
stop_program() {
    kill -CONT "$program_pid"
    kill -TERM "$program_pid"
    wait_for_exit 100 || fail "the program did not end on SIGTERM"
}

start_xvfb_in "$scratch"

# After an encryption: the key in the label and in the text area.
mkdir -p "$shots/Documents"
printf 'Quarterly report\n\nSales rose in every region.\n' >"$shots/Documents/report.txt"
start_program "$program" "$shots/Documents/report.txt"
keys Tab space  # from "choose a file" to "start cryption"
for _ in $(seq 300); do
    job_ended && break
    sleep 0.1
done
[ -s "$shots/Documents/report_key.txt" ] || fail "the encryption wrote no key file"
sleep 1  # the window shows the key once the job has reported back
capture "$out/screenshot.png"
stop_program

# During a long encryption, with the bar part-way: a sparse input, so only the output takes space.
mkdir -p "$shots/Videos"
input="$shots/Videos/holiday-2026.mkv"
size=$((2 << 30))
truncate -s "$size" "$input"
start_program "$program" "$input"
idle=$(bar_band)
keys Tab space
# Bytes the program has written so far; its output has no name until the job commits it.
written() {
    sed -n 's/^wchar: //p' "/proc/$program_pid/io"
}
for _ in $(seq 1200); do
    [ "$(written)" -ge $((size * 2 / 5)) ] && break
    job_ended && fail "the job ended before the shot"
    sleep 0.02
done
sleep 0.2  # time for the bar to catch up
# Stopped, the program cannot finish its job while the shot is taken.
kill -STOP "$program_pid"
[ "$(bar_band)" != "$idle" ] || fail "no progress bar to show"
capture "$out/progress.png"
kill -CONT "$program_pid"
keys Escape
for _ in $(seq 600); do
    grep -q 'Errno 125' "$scratch/program.log" && break
    sleep 0.1
done
stop_program
echo "ok: $out/screenshot.png and $out/progress.png"
