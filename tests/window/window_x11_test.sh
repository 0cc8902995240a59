#!/usr/bin/env bash
# Starts the real program in a real X server with a file to choose and checks its window:
# mapped, titled "Vesquin", 400 by 400 pixels and not resizable, of the window class that its
# desktop entry names, and ready to encrypt the file at the first press of start.
# Exits 77 (skipped) without the X tools.
# Usage: window_x11_test.sh path/to/vesquin path/to/desktop-entry
set -euo pipefail
program=$(realpath "$1")
desktop_entry=$2

for tool in Xvfb xwininfo xprop xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (scripts/setup.sh test installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$scratch"/*.log; do echo "== $log" >&2; cat "$log" >&2; done
    exit 1
}

# -displayfd picks a free display and writes its number, so parallel runs never collide.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
# Generous waits: a loaded two-core machine running a sanitizer build is slow to start.
for _ in $(seq 300); do
    [ -s "$scratch/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n 1 "$scratch/display")"

# The activity log goes to the working directory: keep it out of the source tree.
mkdir "$scratch/work"
echo "plain" >"$scratch/work/a.txt"
# This server is a 96-dpi screen of its own; scale settings meant for the caller's screen
# would make Qt draw the 400 logical pixels on more screen pixels than that.
(cd "$scratch/work" && exec env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_FONT_DPI \
    -u QT_ENABLE_HIGHDPI_SCALING -u QT_USE_PHYSICAL_DPI -u QT_SCALE_FACTOR_ROUNDING_POLICY \
    QT_QPA_PLATFORM=xcb "$program" a.txt) >"$scratch/program.log" 2>&1 &
program_pid=$!

info=
for _ in $(seq 900); do
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing its window"
    if info=$(xwininfo -name Vesquin 2>/dev/null) && grep -q 'Map State: IsViewable' <<<"$info"; then
        break
    fi
    info=
    sleep 0.1
done
[ -n "$info" ] || fail "no mapped window titled Vesquin"

width=$(sed -n 's/^ *Width: *//p' <<<"$info")
height=$(sed -n 's/^ *Height: *//p' <<<"$info")
[ "$width" = 400 ] && [ "$height" = 400 ] || fail "window is ${width}x${height}, not 400x400"

id=$(sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 400 by 400' <<<"$hints" ||
    fail "minimum size is not 400x400: $hints"
grep -q 'program specified maximum size: 400 by 400' <<<"$hints" ||
    fail "maximum size is not 400x400: $hints"

# Desktops match a window to its menu entry by the class part of WM_CLASS.
wm_class=$(xprop -id "$id" WM_CLASS)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
[[ "$wm_class" == *", \"$startup_class\"" ]] || fail "WM_CLASS is $wm_class, the entry says $startup_class"

# The file from the command line is chosen: the first press of start (Tab from the first
# button, then space) encrypts it and writes its key file.
xdotool windowfocus --sync "$id" key --delay 100 Tab space
for _ in $(seq 300); do
    [ -s "$scratch/work/a_key.txt" ] && break
    sleep 0.1
done
[ -s "$scratch/work/a_key.txt" ] && [ -f "$scratch/work/a.txt.qvl" ] ||
    fail "start did not encrypt the file given on the command line: $(ls "$scratch/work")"

kill -TERM "$program_pid"
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end on SIGTERM"
program_pid=
echo "ok: a fixed 400x400 window titled Vesquin, of class $startup_class, with the given file chosen"
