#!/usr/bin/env bash
# The program's command line, without any display: every answer (help, version, errors in the
# arguments) comes before a display is needed, an error exits 2 with a hint, and no display
# at all gives one line and status 1, never the toolkit's abort. The manual page documents
# every option that --help lists; scripts/start.sh says the same before it builds anything.
# Usage: window_program_test.sh path/to/vesquin VERSION path/to/vesquin.1 path/to/start.sh
set -euo pipefail
program=$1
version=$2
man_page=$3
start_script=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Runs the program with no display and no platform of the caller's, plus the VAR=value words
# in $with; prints its exit status, then its output.
with=
run() {
    local status=0 output
    # shellcheck disable=SC2086
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $with \
        timeout 20 "$program" "$@" 2>&1) || status=$?
    printf '%s\n%s' "$status" "$output"
}
expect() { # exit status, pattern, arguments...
    local status=$1 pattern=$2 result
    shift 2
    result=$(run "$@")
    [ "$(head -n 1 <<<"$result")" = "$status" ] || fail "vesquin $* (with '$with') exited with $result"
    grep -Eq -- "$pattern" <<<"$result" || fail "vesquin $* printed no '$pattern': $result"
}
hint="^Try 'vesquin --help'\.$"
session="^vesquin: needs a graphical session to open its window: "

for help in --help -h; do
    expect 0 "^Usage: .*vesquin \[options\] \[FILE...\]$" "$help"
done
expect 0 "^  --platform <platformName\[:options\]> " --help-all
for option in --version -v; do
    expect 0 "^vesquin $version$" "$option"
done

# Errors in the arguments: the error, then the hint.
while IFS='|' read -r pattern arguments; do
    # shellcheck disable=SC2086
    expect 2 "$pattern" $arguments
    # shellcheck disable=SC2086
    expect 2 "$hint" $arguments
done <<'CASES'
^vesquin: Unknown option 'bogus'\.$|--bogus
^vesquin: Unknown option 'hv'\.$|-hv
^vesquin: Missing value after '-platform'\.$|a.txt -platform
CASES

# No display: one line, whatever else the arguments hold; a display that does not answer,
# or a platform that does not exist, likewise.
while IFS='|' read -r environment reason arguments; do
    with=$environment
    # shellcheck disable=SC2086
    result=$(run $arguments)
    [ "$(wc -l <<<"$result")" -eq 2 ] || fail "vesquin $arguments (with '$with') said more than one line: $result"
    # shellcheck disable=SC2086
    expect 1 "$session$reason$" $arguments
done <<'CASES'
|DISPLAY and WAYLAND_DISPLAY are not set|
|DISPLAY and WAYLAND_DISPLAY are not set|a.txt
|DISPLAY and WAYLAND_DISPLAY are not set|a.txt b.txt.qvl
|DISPLAY and WAYLAND_DISPLAY are not set|-reverse -style fusion a.txt
DISPLAY=/nonexistent/x11-socket|could not connect to display /nonexistent/x11-socket|
QT_QPA_PLATFORM=nonesuch|.*"nonesuch".*|
CASES
with=
result=$(program=$start_script run)
[ "$result" = "$(run)" ] || fail "start.sh without a display: $result; the program: $(run)"

# Every option that the toolkit lists in --help-all is taken, and passed on to it: with one,
# --version still answers.
while read -r option value; do
    [ "$value" = "<" ] && value=x || value=
    # shellcheck disable=SC2086
    expect 0 "^vesquin $version$" "$option" $value --version
done < <(run --help-all | sed -n '/--help-all/,/^Arguments:/p' |
    sed -En 's/^  (--[a-z][a-z-]*)( (<))?.*/\1 \3/p' | grep -Ev -- '^--(help|help-all|version) ')

# A file-size limit must fail a write, not end the program: SIGXFSZ is ignored from the
# start, as /proc shows while the window is up (SIGXFSZ is signal 25, bit 24 of SigIgn).
if [ -d /proc/self ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" >/dev/null 2>&1 &
    pid=$!
    ignored=
    for _ in $(seq 100); do
        mask=$(awk '/^SigIgn:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        if [ -n "$mask" ] && (( (16#$mask >> 24) & 1 )); then
            ignored=yes
            break
        fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$ignored" ] || fail "vesquin does not ignore SIGXFSZ"
fi

# The launcher answers help, version and errors in the arguments itself, in the very words
# of the window's program; without the window's program beside it, it still does, and it
# never runs one from the current folder.
window_program=$(dirname "$program")/vesquin-window
if [ -x "$window_program" ]; then
    while IFS= read -r arguments; do
        # shellcheck disable=SC2086
        launcher=$(program=$program run $arguments)
        # shellcheck disable=SC2086
        window=$(program=$window_program run $arguments)
        [ "${launcher//$program/P}" = "${window//$window_program/P}" ] ||
            fail "vesquin $arguments: the launcher says $launcher; the window's program: $window"
    done <<'CASES'
--help
-h
--version
-v
--bogus
--bogus --other -x
-hv
--help=x
a.txt -platform
-platform xcb --version
--keep x
--key-file k
-- --help
--version --bogus
CASES
fi
alone=$(mktemp -d)
trap 'rm -rf "$alone"' EXIT
cp "$program" "$alone/vesquin"
program=$alone/vesquin expect 0 "^Usage: .*vesquin \[options\] \[FILE...\]$" --help
program=$alone/vesquin expect 0 "^vesquin $version$" --version
program=$alone/vesquin expect 2 "^vesquin: Unknown option 'bogus'\.$" --bogus
program=$alone/vesquin expect 1 "^vesquin: cannot start the window's program " a.txt
# Where /proc is not mounted and the name it was started by is not in PATH, it cannot tell
# where it is (the path it was started from is relative): a program of the window's name in
# the current folder is never run.
mkdir "$alone/here"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$alone" >"$alone/here/vesquin-window"
chmod +x "$alone/here/vesquin-window"
if unshare -m true 2>/dev/null; then
    status=0
    output=$(cd "$alone/here" && env -u DISPLAY PATH=/usr/bin:/bin unshare -m bash -c \
        'mount -t tmpfs none /proc &&
         exec python3 -c "import os; os.execv(\"../vesquin\", [\"vesquin\", \"a.txt\"])"' 2>&1) ||
        status=$?
    [ "$status" = 1 ] || fail "without /proc the launcher exited $status: $output"
    grep -q "^vesquin: cannot start the window's program: cannot tell where this program is" <<<"$output" ||
        fail "without /proc the launcher said: $output"
    [ ! -e "$alone/ran" ] || fail "the launcher ran the vesquin-window of the current folder"
fi

# Every option that --help lists is in the manual page, whose source writes - as \-.
documented=$(sed 's/\\-/-/g' "$man_page")
for option in $(run --help | grep -Eo -- '(^|[ ,])--?[a-z-]+' | tr -d ' ,'); do
    grep -qE -- "(^|[ \"])$option( |\"|$)" <<<"$documented" || fail "the manual page lacks $option"
done
echo "ok: --help, --help-all, --version, errors and a missing display, without a display and alike in the launcher, also without the window's program; SIGXFSZ ignored"
