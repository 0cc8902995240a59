"""Adds "Encrypt with Vesquin" and "Decrypt with Vesquin" to the current user's Thunar custom
actions, or removes them again; the user's other actions stay as they are.

Usage: python3 /usr/share/vesquin/thunar_actions.py install|remove
"""

import os
import sys
import tempfile
import xml.etree.ElementTree as ET

IDS = ("vesquin-encrypt", "vesquin-decrypt")
FILE_KINDS = ("directories", "audio-files", "image-files", "other-files", "text-files",
              "video-files")
ACTIONS = (
    {"unique-id": "vesquin-encrypt", "name": "Encrypt with Vesquin",
     "description": "Encrypt the selected files and folders in Vesquin's window",
     "command": "vesquin --start %F", "patterns": "*", "kinds": FILE_KINDS},
    {"unique-id": "vesquin-decrypt", "name": "Decrypt with Vesquin",
     "description": "Open the selected .qvl files in Vesquin's window, ready for their key",
     "command": "vesquin --start %F", "patterns": "*.qvl", "kinds": FILE_KINDS[1:]},
)


def config_home():
    home = os.environ.get("XDG_CONFIG_HOME", "")
    return home if os.path.isabs(home) else os.path.join(os.path.expanduser("~"), ".config")


def system_actions():
    """Thunar's own defaults, which it shows while the user has no file of their own."""
    for folder in (os.environ.get("XDG_CONFIG_DIRS") or "/etc/xdg").split(":"):
        candidate = os.path.join(folder, "Thunar", "uca.xml")
        if os.path.isabs(folder) and os.path.isfile(candidate):
            return candidate
    return None


def read(path):
    parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))
    return ET.parse(path, parser)


def without_ours(root):
    for action in list(root.findall("action")):
        if action.findtext("unique-id", "").strip() in IDS:
            root.remove(action)


def add_ours(root):
    for fields in ACTIONS:
        action = ET.SubElement(root, "action")
        ET.SubElement(action, "icon").text = "org.vesquin.Vesquin"
        for key in ("name", "submenu", "unique-id", "command", "description", "range", "patterns"):
            ET.SubElement(action, key).text = fields.get(key, "")
        ET.SubElement(action, "startup-notify")
        for kind in fields["kinds"]:
            ET.SubElement(action, kind)


def write(tree, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ET.indent(tree, space="\t")
    # Replaced whole, so that Thunar never reads half a file.
    descriptor, temporary = tempfile.mkstemp(prefix=".uca.xml.", dir=os.path.dirname(path))
    try:
        with os.fdopen(descriptor, "wb") as out:
            tree.write(out, encoding="UTF-8", xml_declaration=True)
            out.write(b"\n")
        if os.path.exists(path):
            os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(arguments):
    if len(arguments) != 1 or arguments[0] not in ("install", "remove"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = os.path.join(config_home(), "Thunar", "uca.xml")
    if os.path.exists(path):
        tree = read(path)
    elif arguments[0] == "remove":
        return 0
    else:
        defaults = system_actions()
        tree = read(defaults) if defaults else ET.ElementTree(ET.Element("actions"))
    root = tree.getroot()
    if root.tag != "actions":
        print(f"thunar_actions.py: {path} is not a list of Thunar actions", file=sys.stderr)
        return 1
    without_ours(root)
    if arguments[0] == "install":
        add_ours(root)
    write(tree, path)
    print(f"{'added to' if arguments[0] == 'install' else 'removed from'} {path}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ET.ParseError) as error:
        print(f"thunar_actions.py: {error}", file=sys.stderr)
        sys.exit(1)
