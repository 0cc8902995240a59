# "Encrypt with Vesquin" and "Decrypt with Vesquin" in the file manager's context menu, for
# python3-nautilus. Both open Vesquin's window, which shows the key and asks its questions;
# several selected files go to one window.

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Gio, Nautilus

ICON = "org.vesquin.Vesquin"
PROGRAM = "vesquin"


def _local_paths(files):
    """The paths of the selected files, or None when one is not a local file."""
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if path is None:
            return None
        paths.append(path)
    return paths


def _start(arguments):
    # Gio reaps the child, which a bare fork would leave behind in the file manager.
    Gio.Subprocess.new([PROGRAM] + arguments, Gio.SubprocessFlags.NONE)


def _item(name, label, tip, arguments):
    item = Nautilus.MenuItem(name=name, label=label, tip=tip, icon=ICON)
    item.connect("activate", lambda *_: _start(arguments))
    return item


class VesquinMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *arguments):
        # Nautilus 4 passes the files alone, Nautilus 3 the window first.
        files = arguments[-1]
        paths = _local_paths(files) if files else None
        if not paths:
            return []
        items = [_item("Vesquin::encrypt", "Encrypt with Vesquin",
                       "Encrypt the selected files and folders in Vesquin's window",
                       ["--start"] + paths)]
        if all(not item.is_directory() and path.endswith(".qvl")
               for item, path in zip(files, paths)):
            items.append(_item("Vesquin::decrypt", "Decrypt with Vesquin",
                               "Open the selected .qvl files in Vesquin's window, ready for their key",
                               ["--start"] + paths))
        return items
