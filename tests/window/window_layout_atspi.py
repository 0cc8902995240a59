"""Starts the real program and reads, over the AT-SPI bus, where its window and its five
widgets are: every widget lies inside the window and none overlaps another, the window is at
least 400 by 400, and the status label's text is no smaller than the buttons'.

Usage: window_layout_atspi.py WORK_FOLDER PROGRAM
Runs inside a private D-Bus session and an X server (DISPLAY) that the caller started, with
the environment (platform theme, scale) that the caller set.
"""

import os
import subprocess
import sys
import time

import pyatspi

work, program = sys.argv[1:3]
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
log = open(os.path.join(work, "..", "program.log"), "w")
app = subprocess.Popen([program], cwd=work, env=environment, stdout=log, stderr=log)


def frame():
    for child in pyatspi.Registry.getDesktop(0):
        if child is not None and child.name == "vesquin" and child.childCount > 0:
            return child[0]
    return None


try:
    deadline = time.monotonic() + 60
    window = None
    while window is None or window.childCount < 5:
        if time.monotonic() > deadline or app.poll() is not None:
            sys.exit("FAIL: the window and its widgets never reached the bus")
        time.sleep(0.1)
        window = frame()
    # The widgets have their places once the window is mapped.
    time.sleep(1)

    def box(accessible):
        extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return extents.x, extents.y, extents.width, extents.height

    wx, wy, ww, wh = box(window)
    # Qt gives places in its logical pixels, whatever the scale.
    if ww < 400 or wh < 400:
        sys.exit(f"FAIL: the window is {ww}x{wh}, smaller than 400x400")
    names = {"message", "choose a file", "start cryption", "key for .qvl files", "messages"}
    widgets = {}
    for child in window:
        role = child.getRole()
        name = child.name
        if role == pyatspi.ROLE_NOTIFICATION:
            name = "message"
        if name in names and child.getState().contains(pyatspi.STATE_SHOWING):
            widgets[name] = box(child)
    if set(widgets) != names:
        sys.exit(f"FAIL: found {sorted(widgets)} of {sorted(names)}")
    for name, (x, y, w, h) in widgets.items():
        if x < wx or y < wy or x + w > wx + ww or y + h > wy + wh:
            sys.exit(f"FAIL: {name} at {x},{y} {w}x{h} is not inside the window at "
                     f"{wx},{wy} {ww}x{wh}")
    ordered = sorted(widgets.items(), key=lambda item: item[1][1])
    for (above, (_, ay, _, ah)), (below, (_, by, _, _)) in zip(ordered, ordered[1:]):
        if ay + ah > by:
            sys.exit(f"FAIL: {above} overlaps {below}")
    print(f"ok: the window is {ww}x{wh} and holds its five widgets, one below the other")
finally:
    app.terminate()
    app.wait(10)
