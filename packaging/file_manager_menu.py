"""Opens the context menu of the file that a file manager shows selected and activates one
of its items, as a user does, finding it over AT-SPI; checks that another item is not shown.

Usage: file_manager_menu.py APPLICATION FILE-NAME ITEM HIDDEN-ITEM
APPLICATION is the file manager's name on the accessibility bus (nemo, org.gnome.Nautilus).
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


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        found = desktop.getChildAtIndex(index)
        if found is not None and found.name == name:
            return found
    return None


def shown(accessible):
    # GTK 4 says only "visible" of the items of an open menu; GTK 3 keeps hidden ones there.
    return accessible.getState().contains(pyatspi.STATE_VISIBLE)


def wait_for(what, find, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit(f"not found: {what}")


def main(manager, name, wanted, hidden):
    found = wait_for(f"{manager} on the accessibility bus", lambda: application(manager))
    # The status bar names the selection once the folder has loaded, quoted as the file
    # manager quotes: "a.txt" selected, or with typographic quotes.
    selected = [f'"{name}" selected', f"\u201c{name}\u201d selected"]
    wait_for(f"{name} selected", lambda: next(
        (a for a in walk(found) if any(a.name.startswith(s) for s in selected)), None))
    subprocess.run(["xdotool", "key", "shift+F10"], check=True)

    def item(label):
        return next((a for a in walk(application(manager)) if a.getRoleName() == "menu item"
                     and a.name == label and shown(a)), None)

    menu_item = wait_for(f"a shown menu item '{wanted}'", lambda: item(wanted))
    if item(hidden) is not None:
        sys.exit(f"the menu of {name} shows '{hidden}' too")
    action = menu_item.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("click") if "click" in names else 0)


if __name__ == "__main__":
    main(*sys.argv[1:5])
