#!/usr/bin/env bash
# Packs the Windows build as its installer and zip, installs silently under Wine, starts the
# installed program in an X server, uninstalls silently, and checks that nothing is left:
# no program folder, no Start-menu entry, no uninstall entry. Exits 77 (skipped) without
# the X tools.
# Usage: windows_installer_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2
here=$(dirname "$0")

source "$here/../tests/windows/x_session.sh"
need_tools Xvfb xdotool xwininfo unzip file strings

scratch=$(mktemp -d)
trap 'stop_x; rm -rf "$scratch"' EXIT
start_x "$scratch" "$here/../tests/windows/wine.sh"

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    fail "cpack could not build the packages"
fi
name=vesquin-$version-windows-x86_64
installer=$scratch/out/$name.exe
[ -f "$installer" ] || fail "no $name.exe; cpack made: $(ls "$scratch/out")"
file "$installer" | grep -q 'PE32+ executable' || fail "the installer is not 64-bit: $(file "$installer")"
unzip -l "$scratch/out/$name.zip" >"$scratch/zip.log" || fail "the zip cannot be read"
for member in "$name/bin/vesquin.exe" "$name/LICENSE.txt"; do
    grep -qF " $member" "$scratch/zip.log" || fail "the zip lacks $member"
done

# Everything the installer may write, on the Unix side of the prefix.
drive=$scratch/prefix/drive_c
folder="$drive/Program Files/Vesquin"
menus=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vesquin"
       "$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vesquin")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vesquin'

"${wine[@]}" "$installer" /S >"$scratch/install.log" 2>&1 || fail "the silent install failed"
[ -f "$folder/bin/vesquin.exe" ] || fail "no Program Files\\Vesquin\\bin\\vesquin.exe"
[ -f "$folder/Uninstall.exe" ] || fail "no uninstaller in Program Files\\Vesquin"
link=$(find "${menus[@]}" -name 'Vesquin.lnk' 2>/dev/null | head -n 1 || true)
[ -n "$link" ] || fail "no Start-menu entry Vesquin"
# Its working directory, where the activity log goes, is the user's folder.
strings -el "$link" | grep -qx '%USERPROFILE%' || fail "the Start-menu entry does not start in %USERPROFILE%"
"${wine[@]}" reg query "$uninstall_key" >/dev/null 2>&1 || fail "no uninstall entry $uninstall_key"

(cd "$scratch" && exec "${wine[@]}" "$folder/bin/vesquin.exe") >"$scratch/program.log" 2>&1 &
program_pid=$!
main=$(wait_for_window '^Vesquin$')
close_program "$main"

# What is left of the installation, one item a line.
leftovers() {
    [ ! -e "$folder" ] || echo "$folder"
    for menu in "${menus[@]}"; do
        [ ! -e "$menu" ] || echo "$menu"
    done
    if "${wine[@]}" reg query "$uninstall_key" >/dev/null 2>&1; then echo "$uninstall_key"; fi
}

# The uninstaller copies itself away and returns at once; its copy removes the rest.
"${wine[@]}" "$folder/Uninstall.exe" /S >"$scratch/uninstall.log" 2>&1 ||
    fail "the silent uninstall failed"
for _ in $(seq 120); do
    [ -n "$(leftovers)" ] || break
    sleep 1
done
[ -z "$(leftovers)" ] || fail "the uninstaller left: $(leftovers)"
echo "ok: installed silently, ran, and uninstalled without a trace"
