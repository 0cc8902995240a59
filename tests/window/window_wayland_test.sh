#!/usr/bin/env bash
# The real program under a headless Wayland compositor, as on a Wayland desktop without
# XWayland: it connects with Qt's Wayland platform, shows its window titled Vesquin with the
# file given on the command line chosen, and keeps running until it is told to end.
# Exits 77 (skipped) without weston or Qt's Wayland platform (scripts/setup.sh test).
# Usage: window_wayland_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
if ! command -v weston >/dev/null || ! ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so \
    >/dev/null 2>&1; then
    echo "skipped: weston or qt6-wayland is not installed (scripts/setup.sh test installs them)"
    exit 77
fi

scratch=$(mktemp -d)
work="$scratch/work"
mkdir "$work"
weston_pid=
program_pid=
cleanup() {
    for pid in "$program_pid" "$weston_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$scratch"/*.log; do echo "== $log" >&2; tail -n 40 "$log" >&2; done
    exit 1
}

# A runtime folder of its own, as a session has: the compositor's socket goes there.
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=vesquin-test
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --no-config \
    >"$scratch/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$weston_pid" 2>/dev/null || fail "weston ended before it opened its socket"
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston opened no socket"

echo "plain" >"$work/a.txt"
# No X server to fall back to; the client's side of the protocol shows what it asked for.
(cd "$work" && exec env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    WAYLAND_DEBUG=client "$program" "$work/a.txt") >"$scratch/program.log" 2>&1 &
program_pid=$!
titled=
for _ in $(seq 300); do
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended under Wayland"
    if grep -q 'xdg_toplevel@[0-9]*\.set_title("Vesquin")' "$scratch/program.log" &&
        grep -q 'wl_surface@[0-9]*\.commit()' "$scratch/program.log"; then
        titled=yes
        break
    fi
    sleep 0.1
done
[ -n "$titled" ] || fail "no window titled Vesquin reached the compositor"
# Still running a moment later, its event loop answering the compositor.
sleep 2
kill -0 "$program_pid" 2>/dev/null || fail "the program ended after showing its window"
grep -q 'wl_display@[0-9]*\.sync(' "$scratch/program.log" || fail "the program never spoke to the compositor again"
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || [ "$status" -eq 143 ] || fail "the program ended with status $status on SIGTERM"
echo "ok: the window opened under a headless Wayland compositor and ran until told to end"
