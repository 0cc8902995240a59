#!/usr/bin/env bash
# Packs the Windows build as its installer and zip and checks the installer's icon and
# version. Then, for each kind of install (all users, the current user alone): installs
# silently under Wine, reads the file type, the uninstall entry and the one Start-menu entry
# back, starts the installed program in an X server, uninstalls silently, and checks that
# nothing is left: no folder, no shortcut, and no registry key or value that names the
# program, its file type or Qt. Exits 77 (skipped) without the X tools.
# Usage: windows_installer_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../tests/windows/x_session.sh"
need_tools Xvfb xdotool xwininfo unzip file strings wrestool icotool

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
for member in "$name/bin/vesquin.exe" "$name/bin/vesquin.com" "$name/LICENSE.txt"; do
    grep -qF " $member" "$scratch/zip.log" || fail "the zip lacks $member"
done

# The installer shows the project's icon, not NSIS's, and says what it installs.
wrestool --extract --type=group_icon --output="$scratch/installer.ico" "$installer"
for icon in "$scratch/installer.ico" "$build_dir/vesquin.ico"; do
    icotool --extract --width=256 --output="$icon.png" "$icon"
done
cmp -s "$scratch/installer.ico.png" "$build_dir/vesquin.ico.png" || fail "the installer has another icon"
info=$(wrestool --extract --raw --type=version "$installer" | python3 "$here/read_version_info.py")
for entry in "fixed=$version.0" "ProductName=Vesquin" "ProductVersion=$version"; do
    grep -qxF "$entry" <<<"$info" || fail "the installer's version information lacks $entry: $info"
done

# A registry value's data as reg shows it, or nothing.
reg_value() { # key, value name ("" for the key's own)
    local name=(/v "$2")
    [ -n "$2" ] || name=(/ve)
    "${wine[@]}" reg query "$1" "${name[@]}" 2>/dev/null | tr -d '\r' |
        sed -nE 's/^    .*    REG_[A-Z_]+    //p'
}
expect_value() { # key, value name, expected data
    local got
    got=$(reg_value "$1" "$2")
    [ "$got" = "$3" ] || fail "$1 ${2:-(default)} is '$got', not '$3'"
}

# All that the registry holds of the program, Qt's settings or the file type, one line each.
registry_traces() {
    for root in HKLM HKCU; do
        "${wine[@]}" reg export "$root" "$scratch/$root.reg" /y >/dev/null 2>&1 ||
            fail "the registry's $root cannot be exported"
        iconv -f UTF-16LE -t UTF-8 "$scratch/$root.reg" | tr -d '\r' | grep -iE 'vesquin|qtproject|\.qvl' || true
    done
}
before=$(registry_traces)

drive=$scratch/prefix/drive_c
profile=$drive/users/$(id -un)
user_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
common_menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vesquin'

# Kind, installer option, registry root, installation folder, Start-menu folder.
kinds=("all users|/AllUsers|HKLM|$drive/Program Files/Vesquin|$common_menu"
       "the current user|/CurrentUser|HKCU|$profile/AppData/Local/Programs/Vesquin|$user_menu")
for row in "${kinds[@]}"; do
    IFS='|' read -r kind option root folder menu <<<"$row"
    "${wine[@]}" "$installer" /S "$option" /AddToPath >"$scratch/install.log" 2>&1 ||
        fail "the silent install for $kind failed"
    for item in bin/vesquin.exe bin/vesquin.com LICENSE.txt Uninstall.exe; do
        [ -f "$folder/$item" ] || fail "the install for $kind has no $folder/$item"
    done
    program=$("${wine[@]}" winepath -w "$folder/bin/vesquin.exe" | tr -d '\r')

    # One Start-menu entry, at the top, starting in the user's folder, where the log goes.
    [ -f "$menu/Vesquin.lnk" ] || fail "the install for $kind has no Start-menu entry $menu/Vesquin.lnk"
    [ ! -e "$menu/Vesquin" ] || fail "the install for $kind made a Start-menu folder"
    strings -el "$menu/Vesquin.lnk" | grep -qx '%USERPROFILE%' ||
        fail "the Start-menu entry does not start in %USERPROFILE%"

    classes="$root\\Software\\Classes"
    expect_value "$classes\\.qvl" "" Vesquin.qvl
    expect_value "$classes\\.qvl\\OpenWithProgids" Vesquin.qvl ""
    expect_value "$classes\\Vesquin.qvl\\DefaultIcon" "" "\"$program\",0"
    expect_value "$classes\\Vesquin.qvl\\shell\\open\\command" "" "\"$program\" \"%1\""
    expect_value "$classes\\Applications\\vesquin.exe\\shell\\open\\command" "" "\"$program\" \"%1\""

    # Explorer's context menu: the verbs, and what the encrypting one starts, run as Explorer
    # runs it with a file for %1.
    expect_value "$classes\\*\\shell\\Vesquin.Encrypt" "" "Encrypt with Vesquin"
    expect_value "$classes\\Directory\\shell\\Vesquin.Encrypt" "" "Encrypt with Vesquin"
    expect_value "$classes\\SystemFileAssociations\\.qvl\\shell\\Vesquin.Decrypt" "" "Decrypt with Vesquin"
    for verb in "*\\shell\\Vesquin.Encrypt" "Directory\\shell\\Vesquin.Encrypt" \
        "SystemFileAssociations\\.qvl\\shell\\Vesquin.Decrypt"; do
        expect_value "$classes\\$verb" Icon "\"$program\",0"
        expect_value "$classes\\$verb\\command" "" "\"$program\" --start \"%1\""
    done
    # Explorer starts one process per selected file: two a moment apart end in one window,
    # which encrypts both as one set.
    rm -f "$scratch"/verb*
    echo "first" >"$scratch/verb1.txt"
    echo "second" >"$scratch/verb2.txt"
    verb_start() { # file
        cd "$scratch" && exec "${wine[@]}" "$folder/bin/vesquin.exe" --start \
            "$("${wine[@]}" winepath -w "$scratch/$1" | tr -d '\r')"
    }
    (verb_start verb1.txt) >"$scratch/verb1.log" 2>&1 &
    first_pid=$!
    (verb_start verb2.txt) >"$scratch/verb2.log" 2>&1 &
    second_pid=$!
    verb_window=$(wait_for_window '^Vesquin$')
    for _ in $(seq 600); do
        [ -s "$scratch/verb1.txt.qvl" ] && [ -s "$scratch/verb2.txt.qvl" ] && break
        sleep 0.1
    done
    for made in verb1.txt.qvl verb1_key.txt verb2.txt.qvl verb2_key.txt; do
        [ -s "$scratch/$made" ] || fail "two Encrypt verbs for $kind did not encrypt both files: $(ls "$scratch")"
    done
    # One of the two handed its file to the other's window and ended.
    for _ in $(seq 300); do
        if ! kill -0 "$first_pid" 2>/dev/null; then
            program_pid=$second_pid handed=$first_pid
            break
        fi
        if ! kill -0 "$second_pid" 2>/dev/null; then
            program_pid=$first_pid handed=$second_pid
            break
        fi
        sleep 0.1
    done
    [ -n "$program_pid" ] || fail "each Encrypt verb for $kind kept a window of its own"
    wait "$handed" || fail "the Encrypt verb that handed its file over for $kind ended with status $?"
    [ "$(xdotool search --onlyvisible --name '^Vesquin$' | wc -l)" = 1 ] ||
        fail "the Encrypt verbs for $kind opened more than one window"
    close_program "$verb_window"

    entry="$root\\$uninstall_key"
    expect_value "$entry" DisplayName Vesquin
    expect_value "$entry" DisplayVersion "$version"
    expect_value "$entry" DisplayIcon "\"$program\",0"
    expect_value "$entry" InstallLocation "${program%\\bin\\vesquin.exe}"
    size=$(reg_value "$entry" EstimatedSize)
    [[ "$size" =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -gt 1000 ] || fail "the EstimatedSize is '$size' KiB"
    uninstaller=$(reg_value "$entry" QuietUninstallString)
    [ -z "$(reg_value "$entry" URLInfoAbout)" ] || fail "the uninstall entry names a placeholder address"
    # Win+R and scripts find "vesquin"; the PATH, asked for here, holds the console companion.
    expect_value "$root\Software\Microsoft\Windows\CurrentVersion\App Paths\vesquin.exe" "" "$program"
    user_path=$(reg_value 'HKCU\Environment' Path)
    [[ ";$user_path;" == *";${program%\\vesquin.exe};"* ]] || fail "the user's PATH is '$user_path', without the folder of $program"

    # The other kind of installation is found; a silent install says so with exit code 4.
    other=/CurrentUser
    [ "$option" = /AllUsers ] || other=/AllUsers
    status=0
    "${wine[@]}" "$installer" /S "$other" >"$scratch/other.log" 2>&1 || status=$?
    [ "$status" = 4 ] || fail "installing $other beside $kind exited with $status, not 4"

    (cd "$scratch" && exec "${wine[@]}" "$folder/bin/vesquin.exe") >"$scratch/program.log" 2>&1 &
    program_pid=$!
    main=$(wait_for_window '^Vesquin$')
    # While Vesquin runs, neither an upgrade nor the uninstaller (run in place, so that its
    # exit code is its own) goes ahead: a silent one exits with 3 and leaves everything.
    status=0
    "${wine[@]}" "$installer" /S "$option" >"$scratch/upgrade.log" 2>&1 || status=$?
    [ "$status" = 3 ] || fail "an upgrade while Vesquin runs exited with $status, not 3"
    status=0
    "${wine[@]}" "$folder/Uninstall.exe" /S "$option" "_?=${program%\\bin\\vesquin.exe}" \
        >"$scratch/uninstall.log" 2>&1 || status=$?
    # Under Wine the all-users uninstaller's exit code does not come back (it is 0); what
    # matters, that it removed nothing, is checked for both kinds.
    [ "$status" = 3 ] || [ "$option" = /AllUsers ] ||
        fail "uninstalling while Vesquin runs exited with $status, not 3"
    [ -f "$folder/bin/vesquin.exe" ] && [ -n "$(reg_value "$entry" DisplayName)" ] ||
        fail "a refused uninstall removed something"
    close_program "$main"

    # The uninstaller copies itself away and returns at once; its copy removes the rest.
    # "C:\...\Uninstall.exe" /S /<kind>
    uninstaller_path=${uninstaller#\"}
    read -ra uninstaller_options <<<"${uninstaller_path#*\" }"
    "${wine[@]}" "${uninstaller_path%%\"*}" "${uninstaller_options[@]}" >"$scratch/uninstall.log" 2>&1 ||
        fail "the silent uninstall for $kind failed"
    # It removes the files first, then the registry entries.
    leftovers() {
        [ ! -e "$folder" ] || echo "$folder"
        [ ! -e "$menu/Vesquin.lnk" ] || echo "$menu/Vesquin.lnk"
        [ -n "${1:-}" ] || [ "$(registry_traces)" = "$before" ] || registry_traces
    }
    for _ in $(seq 120); do
        [ -n "$(leftovers files)" ] || break
        sleep 1
    done
    for _ in $(seq 10); do
        [ -n "$(leftovers)" ] || break
        sleep 1
    done
    [ -z "$(leftovers)" ] || fail "the uninstaller for $kind left: $(leftovers)"
done
echo "ok: installed for all users and for the current user, ran, and uninstalled without a trace"
