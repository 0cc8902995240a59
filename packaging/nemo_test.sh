#!/usr/bin/env bash
# A real Nemo in a private X server and session bus, with Vesquin installed where Nemo looks
# for actions: the context menu of a file shows "Encrypt with Vesquin" and not "Decrypt with
# Vesquin", found over AT-SPI as a screen reader finds it, and activating it opens Vesquin's
# window, which encrypts the file at once. Exits 77 (skipped) without Nemo or the X and
# AT-SPI tools.
# Usage: nemo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
source "$source_dir/tests/window/x11_session.sh"
need_tools Xvfb xdotool dbus-run-session nemo /usr/bin/python3
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "skipped: python3-pyatspi or at-spi2-core is not installed (scripts/setup.sh test installs them)"
    exit 77
fi

root=$scratch/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed"
# Nemo, and the window it starts, in a home and a session of their own.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_DIRS="$root/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
export PATH="$root/usr/bin:$PATH"
export QT_QPA_PLATFORM=xcb
unset NO_AT_BRIDGE
echo "plain" >"$work/a.txt"

start_xvfb_in "$scratch"
cat >"$scratch/session.sh" <<SESSION
set -eu
cd "$work"
# Given a file, Nemo opens its folder with the file selected.
nemo --no-desktop "$work/a.txt" >"$scratch/nemo.log" 2>&1 &
nemo_pid=\$!
for _ in \$(seq 600); do
    window=\$(xdotool search --onlyvisible --pid "\$nemo_pid" 2>/dev/null | head -n 1 || true)
    [ -n "\$window" ] && break
    sleep 0.1
done
[ -n "\$window" ] || { echo "Nemo showed no window" >&2; exit 1; }
# Without a window manager the keyboard goes where it is put.
xdotool windowfocus --sync "\$window"
status=0
/usr/bin/python3 "$source_dir/packaging/nemo_menu.py" a.txt "Encrypt with Vesquin" \
    "Decrypt with Vesquin" || status=\$?
if [ "\$status" = 0 ]; then
    for _ in \$(seq 600); do
        [ -s "$work/a.txt.qvl" ] && [ -s "$work/a_key.txt" ] && break
        sleep 0.1
    done
fi
# The window that the action started, and Nemo, end with the session.
for id in \$(xdotool search --name '^Vesquin\$' 2>/dev/null); do
    pid=\$(xdotool getwindowpid "\$id" 2>/dev/null || true)
    [ -z "\$pid" ] || kill "\$pid" 2>/dev/null || true
done
kill "\$nemo_pid" 2>/dev/null || true
exit "\$status"
SESSION
dbus-run-session -- bash "$scratch/session.sh" >"$scratch/session.log" 2>&1 ||
    fail "the menu item was not found or not activated"
[ -s "$work/a.txt.qvl" ] && [ -s "$work/a_key.txt" ] ||
    fail "Encrypt with Vesquin in Nemo's menu did not encrypt the file: $(ls "$work")"
echo "ok: Nemo's context menu on a file offers Encrypt with Vesquin, which encrypts it"
