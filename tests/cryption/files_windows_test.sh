#!/usr/bin/env bash
# Cross-compiles the Windows file layer with MinGW-w64, warnings as errors, links it into
# its smoke program and runs that under Wine in a fresh prefix. Exits 77 (skipped) when
# the compiler is missing, or after the build when Wine is.
# Usage: files_windows_test.sh path/to/source-tree
set -euo pipefail
source_dir=$(realpath "$1")

compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null; then
    echo "skipped: $compiler is not installed (scripts/setup.sh test installs it)"
    exit 77
fi

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix"
wineserver=
cleanup() {
    # Wine leaves its server running for a few seconds after the program ends.
    if [ -n "$wineserver" ]; then timeout 30 "$wineserver" -k 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Static, so that Wine needs none of MinGW's DLLs.
"$compiler" -std=c++20 -Wall -Wextra -Werror -O1 -static -I"$source_dir" \
    "$source_dir/main/cryption/files_windows.cpp" "$source_dir/main/cryption/files.cpp" \
    "$source_dir/main/cryption/failure.cpp" \
    "$source_dir/tests/cryption/files_windows_smoke.cpp" -o "$scratch/smoke.exe"

# Debian's wine64 package keeps its programs out of PATH; the wine package adds wrappers.
find_wine_tool() {
    if command -v "$1"; then return; fi
    if [ -x "/usr/lib/wine/$1" ]; then echo "/usr/lib/wine/$1"; fi
}
wine=$(find_wine_tool wine64)
if [ -z "$wine" ]; then
    echo "skipped: built, but wine64 is not installed to run it (scripts/setup.sh test)"
    exit 77
fi
wineserver=$(find_wine_tool wineserver)

# A console program needs no display; without one Wine cannot stop to show a dialog. The
# C.UTF-8 locale gives UTF-8 Unix file names and the ANSI code page 1252, which the
# smoke's encoding checks expect; the overrides skip offering to install .NET and a
# browser engine into the new prefix.
mkdir "$scratch/work"
status=0
(cd "$scratch/work" &&
    exec env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml=" timeout 240 "$wine" "$scratch/smoke.exe") || status=$?
[ "$status" -ne 124 ] || echo "FAIL: the smoke program did not finish within 240 seconds" >&2
exit "$status"
