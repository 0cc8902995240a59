#!/usr/bin/env bash
# The program's command line: --help and --version answer without a display and agree with
# the manual page; anything else that the program does not take ends it with an error before
# its window opens (that check needs a platform, so it gets Qt's offscreen one).
# Usage: run_test.sh path/to/vesquin VERSION path/to/vesquin.1
set -euo pipefail
program=$1
version=$2
man_page=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Runs the program with no display (and the platform in $platform, if any); prints its exit
# status, then its output.
platform=
run() {
    local status=0 output
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${platform:+QT_QPA_PLATFORM=$platform} \
        timeout 20 "$program" "$@" 2>&1) || status=$?
    printf '%s\n%s' "$status" "$output"
}
expect() { # exit status, pattern, arguments...
    local status=$1 pattern=$2 result
    shift 2
    result=$(run "$@")
    [ "$(head -n 1 <<<"$result")" = "$status" ] || fail "vesquin $* exited with $result"
    grep -Eq -- "$pattern" <<<"$result" || fail "vesquin $* printed no '$pattern': $result"
}

for help in --help -h; do
    expect 0 "^Usage: .*vesquin \[options\] \[FILE\]$" "$help"
done
for option in --version -v; do
    expect 0 "^vesquin $version$" "$option"
done
platform=offscreen expect 1 "Unknown option 'bogus'" --bogus
platform=offscreen expect 1 "only one file can be chosen" a.txt b.txt.qvl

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

# Every option that --help lists is in the manual page, whose source writes - as \-.
documented=$(sed 's/\\-/-/g' "$man_page")
for option in $(run --help | grep -Eo -- '(^|[ ,])--?[a-z-]+' | tr -d ' ,'); do
    grep -qE -- "(^|[ \"])$option( |\"|$)" <<<"$documented" || fail "the manual page lacks $option"
done
echo "ok: --help, --version and errors, without a display; SIGXFSZ ignored"
