#!/usr/bin/env bash
# Reads the resources back from the built Windows executables: the icon in the sizes that
# Windows shows, the version information with the project's version and each file's own
# name, and a well-formed manifest that asks for per-monitor DPI awareness, long paths and
# no elevation, names the supported systems and leaves the ANSI code page as it is.
# Usage: windows_resources_test.sh VERSION EXECUTABLE...
set -euo pipefail
version=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

read_version_info() { python3 "$(dirname "$0")/read_version_info.py"; }

# The manifest's value at an XPath written without namespaces, one element a line.
manifest_value() { # manifest, element, [attribute]
    local path="//*[local-name()='$2']"
    xmllint --xpath "$path${3:+/@$3}" "$1" 2>/dev/null | sed -E 's/^ *[a-zA-Z]+="(.*)"$/\1/; s/<[^>]*>//g'
}

for program in "$@"; do
    name=$(basename "$program")
    wrestool --extract --type=group_icon --output="$scratch/$name.ico" "$program" ||
        fail "$name has no icon"
    sizes=$(icotool --list "$scratch/$name.ico" | sed -nE 's/.*--width=([0-9]+) .*--bit-depth=32 .*/\1/p')
    for size in 16 24 32 48 256; do
        grep -qx "$size" <<<"$sizes" || fail "$name's icon has no 32-bit ${size}x$size image: $sizes"
    done

    wrestool --extract --raw --type=version "$program" >"$scratch/$name.version" ||
        fail "$name has no version information"
    info=$(read_version_info <"$scratch/$name.version") || fail "$name's version information cannot be read"
    for entry in "fixed=$version.0" "FileVersion=$version" "ProductVersion=$version" \
        "ProductName=Vesquin" "FileDescription=Vesquin" "OriginalFilename=$name" \
        "CompanyName=Vesquin developers"; do
        grep -qxF "$entry" <<<"$info" || fail "$name's version information lacks $entry: $info"
    done
    grep -qE '^LegalCopyright=Copyright .+' <<<"$info" || fail "$name names no copyright: $info"

    manifest=$scratch/$name.manifest
    wrestool --extract --raw --type=24 --name=1 "$program" >"$manifest" || fail "$name has no manifest"
    xmllint --noout "$manifest" || fail "$name's manifest is not well-formed XML"
    [ "$(manifest_value "$manifest" dpiAwareness)" = PerMonitorV2 ] || fail "$name is not per-monitor DPI aware"
    [ "$(manifest_value "$manifest" longPathAware)" = true ] || fail "$name is not long-path aware"
    [ "$(manifest_value "$manifest" requestedExecutionLevel level)" = asInvoker ] ||
        fail "$name does not run as its invoker"
    # Windows 10, which Windows 11 shares.
    manifest_value "$manifest" supportedOS Id | grep -qxF '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' ||
        fail "$name names no supported Windows"
    [ -z "$(manifest_value "$manifest" activeCodePage)" ] || fail "$name sets its own ANSI code page"
done
echo "ok: $# executables carry the icon, version $version and the manifest"
