#!/usr/bin/env bash
# The window started from Command Prompt with names outside the ANSI code page (1252 here):
# "vesquin" runs vesquin.com, which starts vesquin.exe and returns as soon as its window is
# open; the window takes the names from the wide command line, so it works on Łódź.txt and
# 日本.txt and never on Lódz.txt beside them, the ANSI command line's lossy copy of the first.
# Code page 1252 cannot hold Ł or 日 in log.txt either, so both are refused for that reason.
# A name the code page holds, café.txt, is encrypted. Exits 77 (skipped) without the X tools.
# Usage: window_names_wine_test.sh PROGRAM_FOLDER
set -euo pipefail
folder=$(realpath "$1")
here=$(realpath "$(dirname "$0")")

source "$here/x_session.sh"
need_tools Xvfb xdotool xwininfo

scratch=$(mktemp -d)
trap 'stop_x; rm -rf "$scratch"' EXIT
start_x "$scratch" "$here/wine.sh"

work=$scratch/work
mkdir "$work"
cp "$folder/vesquin.exe" "$folder/vesquin.com" "$work/"
printf 'the Polish city' >"$work/Łódź.txt"
printf 'another file' >"$work/Lódz.txt"
printf 'Japan' >"$work/日本.txt"
printf 'coffee' >"$work/café.txt"

# The prompt's next command runs while the window is still open.
(cd "$work" && exec "${wine[@]}" cmd /c 'vesquin Łódź.txt 日本.txt & echo returned>returned.txt') \
    >"$scratch/program.log" 2>&1 &
program_pid=$!
main=$(wait_for_window "^Vesquin$")
wait_until "the prompt to return" "[ -f '$work/returned.txt' ]"
xwininfo -id "$main" | grep -q IsViewable || fail "the window closed as the prompt returned"
program_pid=$(pgrep -n -f 'vesquin.exe' || true)

# "choose a file" has the focus; the next button starts.
press "$main" Tab space
wait_until "the refusals" "grep -q 'U+0141' '$scratch/program.log' && grep -q 'U+65E5' '$scratch/program.log'"
for made in Lódz.txt.qvl Lódz_key.txt Łódź.txt.qvl 日本.txt.qvl; do
    [ ! -e "$work/$made" ] || fail "$made was written"
done
[ "$(cat "$work/Lódz.txt")" = 'another file' ] || fail "Lódz.txt changed"
close_program "$main"
wait_until "the window to go" "! xwininfo -id $main >/dev/null 2>&1"

rm -f "$work/returned.txt"
(cd "$work" && exec "${wine[@]}" cmd /c 'vesquin café.txt & echo returned>returned.txt') \
    >"$scratch/program.log" 2>&1 &
program_pid=$!
main=$(wait_for_window "^Vesquin$")
wait_until "the prompt to return" "[ -f '$work/returned.txt' ]"
program_pid=$(pgrep -n -f 'vesquin.exe' || true)
press "$main" Tab space
wait_until "the key file" "[ -s '$work/café_key.txt' ]"
[ "$(stat -c %s "$work/café.txt.qvl")" = 6 ] || fail "café.txt.qvl is not the input's size"
close_program "$main"
echo "ok: the window works on the file named on the wide command line, and the prompt returns"
