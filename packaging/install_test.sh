#!/usr/bin/env bash
# Installs a finished build tree into scratch prefixes with `cmake --install` and removes it
# with scripts/uninstall.sh: the desktop learns the .qvl type, and the uninstall leaves the
# prefix as it found it, removing the folders the install made and keeping those it did not.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2

scratch=$(mktemp -d)
# The install writes its lists into the build tree; leave none behind for a later real install.
trap 'rm -rf "$scratch"; rm -f "$build_dir"/install_{manifest,files,folders}.txt' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
listing() { (cd "$1" && find . | sort); }
install_and_uninstall() { # prefix
    cmake --install "$build_dir" --prefix "$1" >"$scratch/install.log" 2>&1 ||
        fail "cmake --install: $(cat "$scratch/install.log")"
    [ -x "$1/bin/vesquin" ] || fail "no $1/bin/vesquin"
    grep -qxF '50:application/x-vesquin-encrypted:*.qvl:cs' "$1/share/mime/globs2" ||
        fail "the install left the MIME database without the .qvl type"
    grep -q '^application/x-vesquin-encrypted=org.vesquin.Vesquin.desktop;' \
        "$1/share/applications/mimeinfo.cache" || fail "the install left no handler for .qvl files"
    "$source_dir/scripts/uninstall.sh" "$build_dir" >"$scratch/uninstall.log" 2>&1 ||
        fail "uninstall: $(cat "$scratch/uninstall.log")"
}

# A prefix that does not exist yet, two levels deep: nothing at all is left.
fresh=$scratch/fresh/prefix
install_and_uninstall "$fresh"
[ ! -e "$scratch/fresh" ] || fail "the uninstall left: $(listing "$scratch/fresh")"

# A prefix with folders of its own, one of them shared: those stay, with what they hold.
used=$scratch/used
mkdir -p "$used/bin" "$used/share/man" "$used/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$used/share/applications/other.desktop"
before=$(listing "$used")
install_and_uninstall "$used"
# The applications folder was there, so its cache is refreshed rather than removed.
after=$(listing "$used" | grep -vx './share/applications/mimeinfo.cache')
[ "$after" = "$before" ] || fail "the uninstall changed the prefix: $(diff <(echo "$before") <(echo "$after"))"
echo "ok: installed and uninstalled cleanly, into a new prefix and into a used one"
