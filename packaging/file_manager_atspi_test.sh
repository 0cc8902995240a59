#!/usr/bin/env bash
# A real file manager (Nemo, or Nautilus with python3-nautilus) in a private X server and
# session bus, with Vesquin installed where it looks for actions: the context menu of a file
# shows "Encrypt with Vesquin" and not "Decrypt with Vesquin", found over AT-SPI as a screen
# reader finds it, and activating it opens Vesquin's window, which encrypts the file at once.
# Exits 77 (skipped) without the file manager or the X and AT-SPI tools.
# Usage: file_manager_atspi_test.sh SOURCE_DIR BUILD_DIR nemo|nautilus
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
manager=$3
source "$source_dir/tests/window/x11_session.sh"
need_tools Xvfb xdotool dbus-run-session "$manager" /usr/bin/python3
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "skipped: python3-pyatspi or at-spi2-core is not installed (scripts/setup.sh test installs them)"
    exit 77
fi
# Given a file, each opens its folder with the file selected.
case $manager in
    nemo) open=(nemo --no-desktop) name=nemo ;;
    nautilus)
        if ! /usr/bin/python3 -c 'import gi; gi.require_version("Nautilus", "4.0")' 2>/dev/null; then
            echo "skipped: python3-nautilus is not installed"
            exit 77
        fi
        open=(nautilus --select) name=org.gnome.Nautilus ;;
    *) fail "no such file manager: $manager" ;;
esac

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
# GTK 4 draws with OpenGL, which this X server lacks.
export GSK_RENDERER=cairo
unset NO_AT_BRIDGE
echo "plain" >"$work/a.txt"

start_xvfb_in "$scratch"
cat >"$scratch/session.sh" <<SESSION
set -eu
cd "$work"
${open[*]} "$work/a.txt" >"$scratch/manager.log" 2>&1 &
manager_pid=\$!
for _ in \$(seq 600); do
    window=\$(xdotool search --onlyvisible --name '^work\$' 2>/dev/null | head -n 1 || true)
    [ -n "\$window" ] && break
    sleep 0.1
done
[ -n "\$window" ] || { echo "$manager showed no window" >&2; exit 1; }
# Without a window manager the keyboard goes where it is put.
xdotool windowfocus --sync "\$window"
status=0
/usr/bin/python3 "$source_dir/packaging/file_manager_menu.py" "$name" a.txt "Encrypt with Vesquin" \
    "Decrypt with Vesquin" || status=\$?
if [ "\$status" = 0 ]; then
    for _ in \$(seq 600); do
        [ -s "$work/a.txt.qvl" ] && [ -s "$work/a_key.txt" ] && break
        sleep 0.1
    done
fi
# The window that the action started, and the file manager, end with the session.
for id in \$(xdotool search --name '^Vesquin\$' 2>/dev/null); do
    pid=\$(xdotool getwindowpid "\$id" 2>/dev/null || true)
    [ -z "\$pid" ] || kill "\$pid" 2>/dev/null || true
done
kill "\$manager_pid" 2>/dev/null || true
exit "\$status"
SESSION
dbus-run-session -- bash "$scratch/session.sh" >"$scratch/session.log" 2>&1 ||
    fail "the menu item was not found or not activated"
[ -s "$work/a.txt.qvl" ] && [ -s "$work/a_key.txt" ] ||
    fail "Encrypt with Vesquin in $manager's menu did not encrypt the file: $(ls "$work")"
echo "ok: $manager's context menu on a file offers Encrypt with Vesquin, which encrypts it"
