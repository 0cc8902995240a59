#!/usr/bin/env bash
# The real program at a larger desktop font and a larger scale: with Qt's GTK platform theme
# and GTK's font set to 18 points, and at QT_SCALE_FACTOR=2, every widget lies inside the
# window, as AT-SPI reports their places. Exits 77 (skipped) without the X or AT-SPI tools or
# the GTK theme (scripts/setup.sh test installs them).
# Usage: window_fonts_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
here=$(dirname "$0")
source "$here/x11_session.sh"
need_tools Xvfb dbus-run-session /usr/bin/python3
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "skipped: python3-pyatspi or at-spi2-core is not installed (scripts/setup.sh test installs them)"
    exit 77
fi
if ! ls /usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so >/dev/null 2>&1; then
    echo "skipped: Qt's GTK platform theme is not installed (qt6-gtk-platformtheme)"
    exit 77
fi

start_xvfb_in "$scratch"
# A home of its own, whose GTK settings ask for the larger font.
export HOME="$scratch/home"
mkdir -p "$HOME/.config/gtk-3.0"
printf '[Settings]\ngtk-font-name=DejaVu Sans 18\n' >"$HOME/.config/gtk-3.0/settings.ini"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI
QT_QPA_PLATFORMTHEME=gtk3 dbus-run-session -- /usr/bin/python3 "$here/window_layout_atspi.py" \
    "$work" "$program" || fail "at an 18-point GTK font"
QT_SCALE_FACTOR=2 dbus-run-session -- /usr/bin/python3 "$here/window_layout_atspi.py" \
    "$work" "$program" || fail "at QT_SCALE_FACTOR=2"
