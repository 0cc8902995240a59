#!/usr/bin/env bash
# Starts the Windows program under Wine in an X server and uses it as a person would, with
# the keyboard: its window is titled "Vesquin", 400 by 400 and fixed; a file chosen in the
# open-file dialog is encrypted, and its .qvl decrypted with the key the window showed,
# writing the .qvl, the key file and log.txt as on Linux. Exits 77 (skipped) without the
# X tools.
# Usage: window_wine_test.sh path/to/vesquin.exe path/to/window_size.exe
set -euo pipefail
program=$(realpath "$1")
window_size=$(realpath "$2")
here=$(dirname "$0")

source "$here/x_session.sh"
need_tools Xvfb xdotool xwininfo xprop

scratch=$(mktemp -d)
trap 'stop_x; rm -rf "$scratch"' EXIT
start_x "$scratch" "$here/wine.sh"

# The activity log goes to the working directory; Wine sees the scratch folder on Z:.
work=$scratch/work
mkdir "$work"
head -c 100000 /dev/urandom >"$work/original.bin"
cp "$work/original.bin" "$work/plain.bin"
(cd "$work" && exec "${wine[@]}" "$program") >"$scratch/program.log" 2>&1 &
program_pid=$!

main=$(wait_for_window "^Vesquin$")
info=$(xwininfo -id "$main")
width=$(sed -n 's/^ *Width: *//p' <<<"$info")
height=$(sed -n 's/^ *Height: *//p' <<<"$info")
[ "$width" = 400 ] && [ "$height" = 400 ] || fail "window is ${width}x${height}, not 400x400"
# Wine gives X no size limits for a window with a sizing border, as Qt's fixed windows have;
# Windows itself keeps them, so the test asks Windows to resize it.
for size in "600 500" "200 300"; do
    # shellcheck disable=SC2086
    got=$("${wine[@]}" "$window_size" Vesquin $size | tr -d '\r')
    [ "$got" = 400x400 ] || fail "asked for ${size/ /x}, the window became $got"
done

# Focus starts on "choose a file"; the tab order is then "start cryption", the key entry.
choose_file() { # path-in-the-scratch-folder, keys that press "choose a file"
    local path=$1
    shift
    press "$main" "$@"
    local dialog
    dialog=$(wait_for_dialog "$main")
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "Z:${path//\//\\}"
    xdotool key Return
    wait_until "the open-file dialog to close" "! xwininfo -id $dialog 2>/dev/null | grep -q IsViewable"
}

choose_file "$work/plain.bin" space
press "$main" space
wait_until "the key file" "[ -s '$work/plain_key.txt' ] && [ -s '$work/log.txt' ]"
key=$(cat "$work/plain_key.txt")
[[ "$key" =~ ^[0-9]{14}$ ]] || fail "the key file holds '$key', not 14 digits"
cmp -s "$work/plain.bin" "$work/original.bin" || fail "the input changed"
[ "$(stat -c %s "$work/plain.bin.qvl")" = 100000 ] || fail "the .qvl is not the input's size"
cmp -s "$work/plain.bin.qvl" "$work/original.bin" && fail "the .qvl is the plain file"

# The decryption writes plain.bin again: it must come from the .qvl alone.
rm "$work/plain.bin"
choose_file "$work/plain.bin.qvl" shift+Tab space
press "$main" Tab
xdotool type --delay 20 "$key"
press "$main" shift+Tab space
wait_until "the decrypted file" "[ -f '$work/plain.bin' ] && [ \$(grep -o 'action successful' '$work/log.txt' | wc -l) -ge 2 ]"
sleep 1
cmp -s "$work/plain.bin" "$work/original.bin" || fail "the decryption does not give back the file"
# Qt's dialog gives its paths with forward slashes, on Windows too.
for record in "$work/plain.bin" "$work/plain.bin.qvl"; do
    grep -qF "'action:Z:$record'" "$work/log.txt" || fail "log.txt does not name Z:$record"
done
close_program "$main"
# Started from a shell, the desktop program's trace still reaches standard output.
grep -q '^open st :' "$scratch/program.log" || fail "no trace on standard output"
echo "ok: a fixed 400x400 window titled Vesquin encrypts and decrypts a file under Wine"
