#!/usr/bin/env bash
# The real program in a real X server with a private AT-SPI bus: what a screen reader hears
# while a file is encrypted with the keyboard, chosen again in the real file dialog, and
# started without its key, and while two files chosen together are encrypted. Exits 77
# (skipped) without the X or AT-SPI tools.
# Usage: window_atspi_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
here=$(dirname "$0")
source "$here/x11_session.sh"
need_tools Xvfb xdotool dbus-run-session /usr/bin/python3
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "skipped: python3-pyatspi or at-spi2-core is not installed (scripts/setup.sh test installs them)"
    exit 77
fi

start_xvfb_in "$scratch"
echo "plain" >"$work/a.txt"
# A session bus of its own, which starts the accessibility bus when the listener asks for it;
# the caller's session and screen reader never hear this one.
dbus-run-session -- /usr/bin/python3 "$here/screen_reader_events.py" "$work" "$program" "$work/a.txt" ||
    fail "the screen reader did not hear everything"
