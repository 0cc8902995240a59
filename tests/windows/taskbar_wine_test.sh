#!/usr/bin/env bash
# The job's progress on the taskbar button, under Wine, whose taskbar takes the calls without
# drawing them and names the first call of each kind in its trace: a large encryption shows
# its share; a question pauses the button; a failure turns it red. Exits 77 (skipped)
# without the X tools or 1 GiB of free space.
# Usage: taskbar_wine_test.sh path/to/vesquin.exe
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/x_session.sh"
need_tools Xvfb xdotool xwininfo

scratch=$(mktemp -d)
trap 'stop_x; rm -rf "$scratch"' EXIT
if [ "$(df --output=avail -k "$scratch" | tail -n 1)" -lt $((1100 * 1024)) ]; then
    echo "SKIP: the encrypted copy needs 1 GiB of free space in $scratch"
    exit 77
fi
start_x "$scratch" "$here/wine.sh"

work=$scratch/work
mkdir "$work"
# Sparse: only the encrypted copy takes room.
truncate -s 1G "$work/large.bin"
echo other >"$work/large.dat"

# Wine's taskbar names only the first call of each kind in its trace, so each case is a run
# of its own, whose first state is the one it shows (2 normal, 4 error, 8 paused).
start_with() { # file in the work folder
    local path="Z:${work//\//\\}\\$1"
    (cd "$work" && VESQUIN_WINEDEBUG=fixme+explorerframe exec "${wine[@]}" "$program" "$path") \
        >"$scratch/program.log" 2>&1 &
    program_pid=$!
    main=$(wait_for_window '^Vesquin$')
    # The focus starts on "choose a file"; then comes "start cryption".
    press "$main" Tab space
}
traced() { grep -q "taskbar_list_$1 .*$2 stub" "$scratch/program.log"; }

start_with large.bin
wait_until "the share of the job" "traced SetProgressValue 'ullTotal 3e8'"
traced SetProgressState 'flags 2' || fail "the button was not set to show progress"
wait_until "the key file" "[ -s '$work/large_key.txt' ]"
close_program "$main"

# large_key.txt holds large.bin.qvl's key: a question, and keeping the key fails the job.
start_with large.dat
dialog=$(wait_for_dialog "$main")
traced SetProgressState 'flags 8' || fail "the question did not pause the button"
press "$dialog" Escape
close_program "$main"

start_with missing.bin
wait_until "the failure" "traced SetProgressState 'flags 4'"
close_program "$main"
echo "ok: the taskbar button shows the job's share, pauses for a question, turns red on failure"
