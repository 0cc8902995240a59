#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, making the prefix on first use. The
# Windows build uses it to run its programs and tests. Without WINE_DISPLAY the program
# gets no X display, so Wine can never stop to show a dialog; with it, it gets that one.
# Usage: wine.sh PREFIX PROGRAM [ARGUMENT...]
#        wine.sh PREFIX --serve    makes the prefix and keeps its server running until --stop
#        wine.sh PREFIX --stop     ends the prefix's programs and its server
set -euo pipefail
WINEPREFIX=$(realpath -m "$1")
shift
export WINEPREFIX
# No Wine messages, no offer to install .NET or a browser engine into a new prefix, and no
# menu entries in the caller's own desktop for the Start-menu entries that an installer makes.
# VESQUIN_WINEDEBUG sets Wine's trace channels instead, for a test that reads them.
export WINEDEBUG=${VESQUIN_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# UTF-8 Unix file names and the ANSI code page 1252, whatever the caller's locale.
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY DISPLAY
if [ -n "${WINE_DISPLAY:-}" ]; then export DISPLAY=$WINE_DISPLAY; fi

# Debian's wine64 package keeps its programs out of PATH; the wine package adds wrappers.
wine_tool() {
    if command -v "$1"; then return; fi
    if [ -x "/usr/lib/wine/$1" ]; then echo "/usr/lib/wine/$1"; return; fi
    echo "wine.sh: $1 is not installed (scripts/setup.sh test installs wine64)" >&2
    exit 1
}
wine=$(wine_tool wine64)
if [ "${1:-}" = --stop ]; then
    [ -d "$WINEPREFIX" ] || exit 0
    exec "$(wine_tool wineserver)" -k
fi

# Real Windows has Arial and its kin; a fresh prefix has no such faces and falls back to a
# serif one. The Liberation fonts have the same metrics. Only the tests' prefix gets them.
# A prefix's desktop stays on the display it first had, so a prefix that shows windows
# must be made with the display it will use.
make_prefix() {
    "$wine" wineboot --init >/dev/null 2>&1
    cp /usr/share/fonts/truetype/liberation2/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    local face replacement key='HKCU\Software\Wine\Fonts\Replacements'
    for face in "Arial:Liberation Sans" "Segoe UI:Liberation Sans" "Times New Roman:Liberation Serif" \
        "Courier New:Liberation Mono"; do
        replacement=${face#*:}
        "$wine" reg add "$key" /v "${face%%:*}" /d "$replacement" /f >/dev/null 2>&1
    done
    touch "$WINEPREFIX/.vesquin-ready"
}
if [ ! -f "$WINEPREFIX/.vesquin-ready" ]; then
    mkdir -p "$WINEPREFIX"
    # Parallel tests share the prefix: the first makes it, the others wait for it.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    [ -f "$WINEPREFIX/.vesquin-ready" ] || make_prefix
    exec 9>&-
fi
# A program that starts while the server of a moment ago shuts down can fail to start, so a
# run of many programs keeps one server for all of them.
if [ "${1:-}" = --serve ]; then
    wineserver=$(wine_tool wineserver)
    # A server that the prefix's making left running would stop by itself in a moment.
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" --persistent
    # The first program starts Wine's own services, which then live as long as the server;
    # started from here they hold no caller's output open.
    exec "$wine" cmd /c exit </dev/null >/dev/null 2>&1
fi
exec "$wine" "$@"
