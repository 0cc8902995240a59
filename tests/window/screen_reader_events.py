"""Drives the real program with the keyboard and listens on the AT-SPI bus as a screen reader
does: every message must arrive as a notification that becomes showing (which Orca speaks),
and the focus must come back to the start button once the file dialog has gone. The window
is a frame; a key is heard in groups of digits, Tab reaches it and Ctrl+C copies its digits
alone. Then files chosen together in the dialog: what was chosen, by name, and at the end
which file was not done and why, are heard too.

Usage: screen_reader_events.py WORK_FOLDER PROGRAM PLAIN_FILE
Runs inside a private D-Bus session and an X server (DISPLAY) that the caller started.
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

work, program, plain = sys.argv[1:4]
key_file = os.path.join(work, os.path.splitext(os.path.basename(plain))[0] + "_key.txt")
heard = []  # ("notification", name) or ("focus", role, name), in the order they came


def listen(event):
    try:
        role = event.source.getRole()
        name = event.source.name
    except Exception:  # the object went away before it could be asked
        return
    if event.type == "object:state-changed:showing" and event.detail1 == 1:
        if role == pyatspi.ROLE_NOTIFICATION:
            heard.append(("notification", name))
    elif event.type == "object:state-changed:focused" and event.detail1 == 1:
        heard.append(("focus", role, name))


def keys(*names):
    """Keys into the main window; without a window manager it keeps the focus it is given."""
    window = subprocess.run(["xdotool", "search", "--name", "^Vesquin$"], check=True,
                            capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", "--delay", "100", *names], check=True)


def into_dialog(text):
    """Types into whatever has the focus: the dialog, which took it as it opened."""
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def notified(name):
    return ("notification", name) in heard


def focused_on(name):
    return lambda: any(item[0] == "focus" and item[1] == pyatspi.ROLE_PUSH_BUTTON
                       and item[2] == name for item in heard)


def wait(what, condition, seconds=60):
    """Runs the event loop until the condition holds; fails after the given time."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: {what}; heard: {heard}")
        if app.poll() is not None:
            sys.exit(f"FAIL: the program ended ({app.returncode}) before {what}; heard: {heard}")
        context.iteration(False)
        time.sleep(0.01)


pyatspi.Registry.registerEventListener(listen, "object:state-changed:showing",
                                       "object:state-changed:focused")
# Qt speaks AT-SPI only when a screen reader is said to run; the bus here has none.
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
log = open(os.path.join(work, "..", "program.log"), "w")
app = subprocess.Popen([program, plain], cwd=work, env=environment, stdout=log, stderr=log)
try:
    # The message of the file given on the command line comes with the window, before the
    # program has joined the bus.
    wait("the program joined the bus", lambda: any(
        child is not None and child.name == "vesquin" for child in pyatspi.Registry.getDesktop(0)))

    # Enter on the focused start button (Tab from the first button) encrypts.
    keys("Tab")
    wait("the focus moved to the start button", focused_on("start cryption"))
    keys("Return")
    wait("the key file was written", lambda: os.path.exists(key_file)
         and os.path.getsize(key_file) == 14)
    with open(key_file) as saved:
        key = saved.read()
    spoken = "key " + " ".join([key[:4]] + [key[i:i + 2] for i in range(4, 14, 2)])
    wait("the key was announced in groups", lambda: notified(spoken))

    frame = next(child for child in pyatspi.Registry.getDesktop(0)
                 if child is not None and child.name == "vesquin")[0]
    if frame.getRole() != pyatspi.ROLE_FRAME:
        sys.exit(f"FAIL: the window is a {frame.getRoleName()}, not a frame")

    # Shift+Tab from start reaches the key; Ctrl+C there copies it, and Ctrl+V in the key
    # entry shows what the clipboard got.
    heard.clear()
    keys("shift+Tab", "shift+Tab")
    wait("the key took the focus", lambda: any(
        item[0] == "focus" and item[1] == pyatspi.ROLE_NOTIFICATION and item[2] == spoken
        for item in heard))
    keys("ctrl+c", "shift+Tab", "Tab", "Tab", "Tab", "Tab", "ctrl+v")
    entry = next(widget for widget in frame if widget.name == "key for .qvl files")

    def entered():
        text = entry.queryText()
        return text.getText(0, text.characterCount)

    wait("the copied key was pasted into the key entry", lambda: entered() == key)
    keys("ctrl+a", "BackSpace")

    # The real file dialog: a typed name and Enter; the focus comes back to start.
    heard.clear()
    keys("ctrl+o")
    wait("the dialog's name entry took the focus",
         lambda: any(item[0] == "focus" and item[1] == pyatspi.ROLE_TEXT for item in heard))
    into_dialog(plain + ".qvl")
    wait("the encrypted file was announced", lambda: notified("your file is:" + plain + ".qvl"))
    wait("the focus came back to the start button", focused_on("start cryption"))

    # Start with an empty key entry, twice: the same message is heard again.
    keys("Return")
    wait("the retry message was announced", lambda: notified("please retry your key!"))
    keys("Return")
    wait("the retry message was announced again",
         lambda: heard.count(("notification", "please retry your key!")) == 2)

    # Two files at once, named together in the dialog, which is in their folder by now.
    second = os.path.join(work, "second.txt")
    with open(second, "w") as made:
        made.write("second")
    heard.clear()
    keys("ctrl+o")
    wait("the dialog's name entry took the focus again",
         lambda: any(item[0] == "focus" and item[1] == pyatspi.ROLE_TEXT for item in heard))
    # The second file goes before the job reaches it; the window names it and says why.
    into_dialog(f'"{os.path.basename(plain)}" "second.txt"')
    wait("the two files chosen were announced by name",
         lambda: notified(f"2 files chosen: {os.path.basename(plain)}, second.txt"))
    wait("the focus came back to the start button again", focused_on("start cryption"))
    os.remove(second)
    keys("Return")
    wait("the end of the set was announced with the file not done and why", lambda: any(
        item[0] == "notification"
        and item[1].startswith("1 of 2 files done! not done: second.txt. second.txt: cannot open")
        for item in heard))
    print(f"ok: heard the key {spoken}, copied it, the focus back on start, the retry message, "
          "two files chosen by name and the one not done, each as a notification")
finally:
    app.terminate()
    app.wait(10)
