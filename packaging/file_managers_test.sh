#!/usr/bin/env bash
# The file managers' "Encrypt with Vesquin" and "Decrypt with Vesquin", as installed: each
# action file is valid for its file manager, and each command, run as its file manager runs it
# with two files and a folder for %F, opens one window that encrypts them all; the decrypting
# one opens the window waiting in the key entry. The Thunar helper adds its actions to the
# user's own and removes them, leaving the others. Exits 77 (skipped) without the X tools.
# Usage: file_managers_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(realpath "$2")
source "$source_dir/tests/window/x11_session.sh"
need_tools Xvfb xwininfo xdotool desktop-file-validate python3

root=$scratch/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed"
share=$root/usr/share
export PATH="$root/usr/bin:$PATH"
# A session's runtime folder of the test's own, where the window listens.
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Each file manager's files, and the command line of each.
dolphin=("$share/kio/servicemenus/org.vesquin.Vesquin.encrypt.desktop"
         "$share/kio/servicemenus/org.vesquin.Vesquin.decrypt.desktop")
caja=("$share/file-manager/actions/vesquin-encrypt.caja.desktop"
      "$share/file-manager/actions/vesquin-decrypt.caja.desktop")
nemo=("$share/nemo/actions/vesquin-encrypt.nemo_action"
      "$share/nemo/actions/vesquin-decrypt.nemo_action")
nautilus=$share/nautilus-python/extensions/vesquin_nautilus.py
thunar=$share/vesquin/thunar_actions.py
for file in "${dolphin[@]}" "${caja[@]}" "${nemo[@]}" "$nautilus" "$thunar"; do
    [ -f "$file" ] || fail "the install has no $file"
done

# The validator knows only the freedesktop types: what it says of the keys that KDE's service
# menus and the file-manager actions add to the format is allowed, and nothing else.
validate() { # file, allowed-pattern
    local said
    said=$(desktop-file-validate "$1" 2>&1 | grep -vE "$2" || true)
    [ -z "$said" ] || fail "$(basename "$1") is not valid: $said"
}
for file in "${dolphin[@]}"; do
    validate "$file" 'key "(MimeType|Actions)" is present in group "Desktop Entry", but the type is "Service"|"all/allfiles" which is an invalid MIME type|^$'
done
for file in "${caja[@]}"; do
    validate "$file" 'value "Action" for key "Type"|contains key "(Tooltip|Profiles)" in group "Desktop Entry"|^$'
done

# A key's value in a group of a key file.
value() { # file, group, key
    python3 - "$@" <<'EOF'
import configparser, sys
parser = configparser.RawConfigParser(delimiters=("=",), strict=True)
parser.optionxform = str
parser.read(sys.argv[1], encoding="utf-8")
print(parser.get(sys.argv[2], sys.argv[3], fallback=""))
EOF
}
expect_value() { # file, group, key, expected
    local got
    got=$(value "$1" "$2" "$3")
    [ "$got" = "$4" ] || fail "$(basename "$1"): [$2] $3 is '$got', expected '$4'"
}
for verb in encrypt decrypt; do
    label="${verb^} with Vesquin"
    file=$share/kio/servicemenus/org.vesquin.Vesquin.$verb.desktop
    expect_value "$file" "Desktop Action $verb" Name "$label"
    expect_value "$file" "Desktop Action $verb" Icon org.vesquin.Vesquin
    file=$share/nemo/actions/vesquin-$verb.nemo_action
    expect_value "$file" "Nemo Action" Name "$label"
    expect_value "$file" "Nemo Action" Icon-Name org.vesquin.Vesquin
    expect_value "$file" "Nemo Action" Selection notnone
    file=$share/file-manager/actions/vesquin-$verb.caja.desktop
    expect_value "$file" "Desktop Entry" Name "$label"
    expect_value "$file" "Desktop Entry" Icon org.vesquin.Vesquin
done
expect_value "${dolphin[0]}" "Desktop Entry" MimeType "all/allfiles;inode/directory;"
expect_value "${dolphin[1]}" "Desktop Entry" MimeType "application/x-vesquin-encrypted;"
expect_value "${nemo[0]}" "Nemo Action" Extensions "any;"
expect_value "${nemo[1]}" "Nemo Action" Mimetypes "application/x-vesquin-encrypted;"
expect_value "${caja[0]}" "X-Action-Profile selection" MimeTypes "all/all;"
expect_value "${caja[1]}" "X-Action-Profile selection" MimeTypes "application/x-vesquin-encrypted;"

# Thunar's own file: another action and a comment stay through an install, a second install
# and a removal; the two of Vesquin come and go.
export XDG_CONFIG_HOME=$scratch/config
mkdir -p "$XDG_CONFIG_HOME/Thunar"
uca=$XDG_CONFIG_HOME/Thunar/uca.xml
cat >"$uca" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<actions>
<!-- mine -->
<action><icon>utilities-terminal</icon><name>Open Terminal Here</name><unique-id>1-1</unique-id><command>exo-open --working-directory %f --launch TerminalEmulator</command><description>Example</description><patterns>*</patterns><directories/></action>
</actions>
EOF
actions() { # the unique ids and commands in uca.xml
    python3 -c 'import sys, xml.etree.ElementTree as ET
for a in ET.parse(sys.argv[1]).getroot().findall("action"):
    print(a.findtext("unique-id"), a.findtext("name"), a.findtext("command"), sep="|")' "$uca"
}
other="1-1|Open Terminal Here|exo-open --working-directory %f --launch TerminalEmulator"
python3 "$thunar" install >/dev/null
python3 "$thunar" install >/dev/null
expected="$other
vesquin-encrypt|Encrypt with Vesquin|vesquin --start %F
vesquin-decrypt|Decrypt with Vesquin|vesquin --start %F"
[ "$(actions)" = "$expected" ] || fail "after two installs, uca.xml holds: $(actions)"
grep -q '<!-- mine -->' "$uca" || fail "the install dropped the user's comment"
python3 "$thunar" remove >/dev/null
[ "$(actions)" = "$other" ] || fail "after the removal, uca.xml holds: $(actions)"
python3 "$thunar" bogus 2>/dev/null && fail "thunar_actions.py took an unknown command"
# Without a file of the user's own, Thunar shows its defaults: the new file keeps them.
rm "$uca"
python3 "$thunar" remove >/dev/null
[ ! -e "$uca" ] || fail "a removal made a uca.xml"
mkdir -p "$scratch/xdg/Thunar"
cat >"$scratch/xdg/Thunar/uca.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<actions>
<action><icon>utilities-terminal</icon><name>Open Terminal Here</name><unique-id>1-1</unique-id><command>exo-open --working-directory %f --launch TerminalEmulator</command><description>Example</description><patterns>*</patterns><directories/></action>
</actions>
EOF
XDG_CONFIG_DIRS=$scratch/xdg python3 "$thunar" install >/dev/null
[ "$(actions)" = "$expected" ] || fail "an install over Thunar's defaults holds: $(actions)"

# The commands, as the file managers run them: %F becomes the selected paths, each quoted,
# and the line is split as a shell splits it.
commands=()
for file in "${dolphin[0]}" "${caja[0]}" "${nemo[0]}"; do
    case $file in
        *.nemo_action) commands+=("$(value "$file" "Nemo Action" Exec)") ;;
        *servicemenus*) commands+=("$(value "$file" "Desktop Action encrypt" Exec)") ;;
        *) commands+=("$(value "$file" "X-Action-Profile selection" Exec)") ;;
    esac
done
python3 "$thunar" install >/dev/null
commands+=("$(actions | sed -n 's/^vesquin-encrypt|[^|]*|//p')")

# Nautilus's extension, loaded against a stand-in for its bindings that writes down the
# command it would start.
mkdir -p "$scratch/gi/gi/repository"
cat >"$scratch/gi/gi/__init__.py" <<'EOF'
def require_version(name, version):
    pass
EOF
cat >"$scratch/gi/gi/repository/__init__.py" <<'EOF'
import os, shlex

class GObject:
    class GObject:
        pass

class Nautilus:
    class MenuProvider:
        pass
    class MenuItem:
        def __init__(self, **properties):
            self.properties = properties
        def connect(self, signal, handler):
            self.activate = lambda: handler(self)

class Gio:
    class SubprocessFlags:
        NONE = 0
    class Subprocess:
        @staticmethod
        def new(argv, flags):
            with open(os.environ["STARTED"], "w") as out:
                out.write(" ".join(shlex.quote(a) for a in argv))
EOF
nautilus_command() { # paths...
    STARTED=$scratch/started PYTHONPATH=$scratch/gi python3 - "$nautilus" "$@" <<'EOF'
import importlib.util, os, sys

class Location:
    def __init__(self, path):
        self.path = path
    def get_path(self):
        return self.path

class File:
    def __init__(self, path):
        self.path = path
    def get_location(self):
        return Location(self.path)
    def is_directory(self):
        return os.path.isdir(self.path)

spec = importlib.util.spec_from_file_location("extension", sys.argv[1])
extension = importlib.util.module_from_spec(spec)
spec.loader.exec_module(extension)
items = extension.VesquinMenu().get_file_items([File(p) for p in sys.argv[2:]])
print(" ".join(item.properties["label"] for item in items), file=sys.stderr)
items[-1].activate()
EOF
}

# Shell-quoted paths for %F.
selection() {
    printf '%q ' "$@"
}
start_xvfb_in "$scratch"
run=0
run_action() { # command with %F, paths...
    local command=$1
    shift
    start_program bash -c "exec ${command//%F/$(selection "$@")}"
}
reset_work() {
    rm -rf "${work:?}"/*
    echo "first" >"$work/a.txt"
    echo "second" >"$work/b b.txt"
    mkdir "$work/d"
    echo "third" >"$work/d/c.txt"
}
encrypts_all() { # what
    for _ in $(seq 300); do
        [ -s "$work/a.txt.qvl" ] && [ -s "$work/b b.txt.qvl" ] && [ -s "$work/d/c.txt.qvl" ] && break
        sleep 0.1
    done
    for made in a.txt.qvl a_key.txt "b b.txt.qvl" "b b_key.txt" d/c.txt.qvl d/c_key.txt; do
        [ -s "$work/$made" ] || fail "$1 did not encrypt the selection: $(cd "$work" && find . | sort)"
    done
    kill -TERM "$program_pid"
    wait_for_exit 100 || fail "the program did not end on SIGTERM"
}
names=(Dolphin Caja Nemo Thunar)
for index in "${!commands[@]}"; do
    reset_work
    run_action "${commands[$index]}" "$work/a.txt" "$work/b b.txt" "$work/d"
    encrypts_all "${names[$index]}'s Encrypt"
    run=$((run + 1))
done

reset_work
nautilus_command "$work/a.txt" "$work/b b.txt" "$work/d" 2>"$scratch/labels" || fail "the Nautilus extension failed: $(cat "$scratch/labels")"
[ "$(cat "$scratch/labels")" = "Encrypt with Vesquin" ] ||
    fail "Nautilus offers '$(cat "$scratch/labels")' on files and a folder"
start_program bash -c "exec $(cat "$scratch/started")"
encrypts_all "Nautilus's Encrypt"

# Decrypt: the window opens with the .qvl chosen and the keyboard in the key entry, so that
# the key typed at once and Enter decrypt it.
reset_work
echo "secret" >"$work/s.txt"
(cd "$work" && vesquin --encrypt s.txt >/dev/null)
rm "$work/s.txt"
nautilus_command "$work/s.txt.qvl" 2>"$scratch/labels" || fail "the Nautilus extension failed: $(cat "$scratch/labels")"
[ "$(cat "$scratch/labels")" = "Encrypt with Vesquin Decrypt with Vesquin" ] ||
    fail "Nautilus offers '$(cat "$scratch/labels")' on a .qvl file"
[ "$(cat "$scratch/started")" = "$(value "${dolphin[1]}" "Desktop Action decrypt" Exec |
    sed "s|%F|$(selection "$work/s.txt.qvl" | sed 's/ $//')|")" ] ||
    fail "Nautilus's Decrypt starts $(cat "$scratch/started"), Dolphin's another"
run_action "$(value "${nemo[1]}" "Nemo Action" Exec)" "$work/s.txt.qvl"
sleep 2  # the window gathers the starts of a moment before it chooses
xdotool windowfocus --sync "$window_id" type --delay 20 "$(cat "$work/s_key.txt")"
xdotool key Return
for _ in $(seq 300); do
    [ -s "$work/s.txt" ] && break
    sleep 0.1
done
[ "$(cat "$work/s.txt" 2>/dev/null)" = "secret" ] || fail "Decrypt did not wait in the key entry"
kill -TERM "$program_pid"
wait_for_exit 100 || fail "the program did not end on SIGTERM"
echo "ok: the actions of Dolphin, Caja, Nemo, Thunar and Nautilus are valid, encrypt a selection in one window, and decrypt with the key typed at once"
