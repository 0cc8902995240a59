#!/usr/bin/env bash
# Packs a finished build tree as a .deb, runs Debian's package checker on it, unpacks it into a
# scratch root, and checks that what the menu entry and the software-centre metadata point at
# is really in the package; and that without dpkg-shlibdeps no package is made at all.
# Usage: deb_test.sh BUILD_DIR VERSION HAVE_ICON_PNG(ON|OFF)
set -euo pipefail
build_dir=$1
version=$2
have_icon_png=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
expect_equal() { # what, actual, expected
    [ "$2" = "$3" ] || fail "$1 is '$2', expected '$3'"
}

if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack could not build the package"
fi
deb=$scratch/out/vesquin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$scratch/out")"

# dpkg-shlibdeps hidden behind a file that cannot run, in a mount namespace of this test's own.
shlibdeps=$(command -v dpkg-shlibdeps) || fail "dpkg-shlibdeps is not installed"
if unshare --user --map-root-user --mount true 2>/dev/null; then
    if unshare --user --map-root-user --mount sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' \
        sh "$shlibdeps" cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/without" \
        >"$scratch/without.log" 2>&1; then
        fail "cpack made a package without dpkg-shlibdeps: $(ls "$scratch/without")"
    fi
    grep -q 'dpkg-shlibdeps is not installed' "$scratch/without.log" ||
        fail "cpack failed without dpkg-shlibdeps, but did not say why: $(cat "$scratch/without.log")"
    ! ls "$scratch"/without/*.deb >/dev/null 2>&1 || fail "a package was left without its dependencies"
else
    echo "skipped the check without dpkg-shlibdeps: no user and mount namespaces here"
fi

# Errors and warnings fail; informational tags are shown, since each one left needs a reason.
lintian_log=$scratch/lintian.log
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$lintian_log" 2>&1 ||
    fail "lintian: $(grep -v 'running with root privileges' "$lintian_log")"

field() { dpkg-deb --field "$deb" "$1"; }
expect_equal Package "$(field Package)" vesquin
expect_equal Version "$(field Version)" "$version"
expect_equal Section "$(field Section)" utils
expect_equal Maintainer "$(field Maintainer)" "Vesquin developers <dev@vesquin.invalid>"
[ -n "$(field Description)" ] || fail "the package has no description"
depends=$(field Depends)
for wanted in 'libqt6widgets6' 'libqt6gui6' 'libqt6core6' 'libstdc\+\+6' 'qt6-qpa-plugins'; do
    grep -Eq "(^|, )$wanted( |,|$)" <<<"$depends" || fail "Depends lacks $wanted: $depends"
done
recommends=$(field Recommends)
for wanted in fonts-liberation2 qt6-wayland; do
    grep -Eq "(^|, )$wanted( |,|$)" <<<"$recommends" || fail "Recommends lacks $wanted: $recommends"
done

# Everything belongs under /usr; anything else means an install rule forgot its prefix.
stray=$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -Ev '^\./(usr/.*)?$' | tr '\n' ' ' || true)
[ -z "$stray" ] || fail "files outside /usr: $stray"

root=$scratch/root
dpkg -x "$deb" "$root"
share=$root/usr/share

only_file() { # folder, pattern: the one file there that matches
    local found=("$1"/$2)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "expected one $2 in ${1#"$root"}, found: ${found[*]}"
    echo "${found[0]}"
}
desktop=$(only_file "$share/applications" '*.desktop')
metainfo=$(only_file "$share/metainfo" '*.metainfo.xml')

entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
program=${exec_line%% *}
[ -n "$program" ] || fail "the desktop entry has no Exec="
[ -f "$root/usr/bin/$program" ] && [ -x "$root/usr/bin/$program" ] ||
    fail "Exec=$exec_line, but /usr/bin/$program is not an installed executable"
file --brief "$root/usr/bin/$program" | grep -q '^ELF' || fail "/usr/bin/$program is not a program"
# The program needs no toolkit for its batches, and finds the window's program where the
# package puts it, which answers --version.
! readelf -d "$root/usr/bin/$program" | grep -q 'NEEDED.*libQt' ||
    fail "/usr/bin/$program loads the toolkit's libraries"
answer=$("$root/usr/bin/$program" --version 2>&1) || fail "$program --version failed: $answer"
expect_equal "the unpacked program's --version" "$answer" "$program $version"

icon=$(entry Icon)
[ -n "$icon" ] || fail "the desktop entry has no Icon="
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon, but no scalable $icon.svg"
if [ "$have_icon_png" = ON ]; then
    png=$share/icons/hicolor/256x256/apps/$icon.png
    [ -f "$png" ] || fail "Icon=$icon, but no 256x256 $icon.png"
    file --brief "$png" | grep -q '^PNG image data, 256 x 256' ||
        fail "$icon.png is not a 256-pixel PNG: $(file --brief "$png")"
fi

xpath() { xmllint --xpath "string($1)" "$metainfo"; }
app_id=$(xpath /component/id)
expect_equal "the metadata file name" "$(basename "$metainfo")" "$app_id.metainfo.xml"
expect_equal "the desktop entry's name" "$(basename "$desktop")" "$app_id.desktop"
expect_equal "the metadata's launchable" "$(xpath '/component/launchable[@type="desktop-id"]')" \
    "$(basename "$desktop")"
expect_equal "the metadata's binary" "$(xpath /component/provides/binary)" "$program"
expect_equal "the icon name" "$icon" "$app_id"
expect_equal "the newest release in the metadata" "$(xpath '/component/releases/release[1]/@version')" \
    "$version"

# "Open with": the desktop entry takes files and names the type that the package defines,
# and the type's glob distinguishes case.
[[ " $exec_line " == *" %F "* ]] || fail "Exec=$exec_line takes no files (%F)"
mime_package=$(only_file "$share/mime/packages" '*.xml')
mime_type=$(xmllint --xpath 'string(//*[local-name()="mime-type"]/@type)' "$mime_package")
expect_equal "the desktop entry's MimeType" "$(entry MimeType)" "$mime_type;"
expect_equal "the metadata's media type" "$(xpath /component/provides/mediatype)" "$mime_type"
update-mime-database "$share/mime" 2>/dev/null
grep -qxF "50:$mime_type:*.qvl:cs" "$share/mime/globs2" ||
    fail "the MIME database does not map *.qvl, case distinguished: $(grep -v '^#' "$share/mime/globs2")"
[ -f "$share/icons/hicolor/scalable/mimetypes/${mime_type/\//-}.svg" ] || fail "no icon for $mime_type"

[ -f "$share/doc/vesquin/copyright" ] || fail "no /usr/share/doc/vesquin/copyright"
newest=$(zcat "$share/doc/vesquin/changelog.gz" | head -n 1)
[[ "$newest" == "vesquin ($version) "* ]] || fail "the changelog's newest entry is not $version: $newest"
man_page=$share/man/man1/$program.1.gz
[ -f "$man_page" ] || fail "no manual page $program.1.gz"
zcat "$man_page" | grep -q "^\.TH [^ ]* 1 [^ ]* \"$program $version\"" || fail "the manual page is not of $version"
echo "$(basename "$deb") installs $program, $(basename "$desktop"), its icons, $(basename "$metainfo"),"
echo "the $mime_type type, a manual page and a changelog"
echo "lintian --pedantic --display-info:"
grep -v 'running with root privileges' "$lintian_log" || echo "(no tags)"
