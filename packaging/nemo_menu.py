"""Opens the context menu of the file that Nemo shows selected and activates one of its
items, as a user does, finding it over AT-SPI; checks that another item is not shown there.

Usage: nemo_menu.py FILE-NAME ITEM HIDDEN-ITEM
Exits 1 with a reason when the menu or the item is not found.
"""

import subprocess
import sys
import time

import pyatspi


def walk(accessible, depth=0):
    if accessible is None or depth > 30:
        return
    yield accessible
    try:
        children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception:  # an accessible that went away while it was read
        return
    for child in children:
        yield from walk(child, depth + 1)


def nemo():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.name == "nemo":
            return application
    return None


def showing(accessible):
    states = accessible.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def wait_for(what, find, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit(f"not found: {what}")


def main(name, wanted, hidden):
    application = wait_for("Nemo on the accessibility bus", nemo)
    # The status bar names the selection once the folder has loaded.
    wait_for(f"{name} selected", lambda: next(
        (a for a in walk(application) if a.getRoleName() == "status bar"
         and a.name.startswith(f'"{name}" selected')), None))
    subprocess.run(["xdotool", "key", "shift+F10"], check=True)

    def item(label):
        return next((a for a in walk(nemo()) if a.getRoleName() == "menu item"
                     and a.name == label and showing(a)), None)

    found = wait_for(f"a shown menu item '{wanted}'", lambda: item(wanted))
    if item(hidden) is not None:
        sys.exit(f"the menu of {name} shows '{hidden}' too")
    action = found.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("click") if "click" in names else 0)


if __name__ == "__main__":
    main(*sys.argv[1:4])
