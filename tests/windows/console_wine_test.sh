#!/usr/bin/env bash
# The console companion under Wine: vesquin.com is built for the console and vesquin.exe for
# the desktop; "vesquin" in Command Prompt runs vesquin.com, which prints --help and
# --version in full before the next command runs, into redirected output too.
# Usage: console_wine_test.sh VERSION PROGRAM_FOLDER WINE...
set -euo pipefail
version=$1
folder=$2
shift 2
wine=("$@")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

subsystem() { x86_64-w64-mingw32-objdump -p "$folder/$1" | sed -nE 's/^Subsystem.*\((.*)\)$/\1/p'; }
[ "$(subsystem vesquin.com)" = "Windows CUI" ] || fail "vesquin.com is not a console program"
[ "$(subsystem vesquin.exe)" = "Windows GUI" ] || fail "vesquin.exe is not a desktop program"

# The command's output, then the line of the command after it, as Command Prompt wrote them.
in_order() { # arguments of vesquin
    (cd "$folder" && "${wine[@]}" cmd /c "vesquin $* & echo next command") </dev/null 2>&1 | tr -d '\r'
}

got=$(in_order --version) || fail "Command Prompt could not run vesquin --version: $got"
[ "$got" = "vesquin $version"$'\n'"next command" ] || fail "vesquin --version gave: $got"

got=$(in_order --help) || fail "Command Prompt could not run vesquin --help: $got"
[ "$(head -n 1 <<<"$got")" = "Usage: vesquin [options] [FILE...]" ] || fail "vesquin --help began: $got"
[ "$(tail -n 1 <<<"$got")" = "next command" ] || fail "vesquin --help ended after the next command: $got"
grep -q -- '--version' <<<"$got" || fail "vesquin --help lists no --version: $got"
echo "ok: vesquin.com answers --help and --version in order"
