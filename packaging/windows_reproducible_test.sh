#!/usr/bin/env bash
# The Windows packages are reproducible: the programs' headers carry no link time, and with
# SOURCE_DATE_EPOCH set, packing again after the programs were rebuilt (their files newer)
# gives the same zip and the same installer, whose files all carry that date.
# Usage: windows_reproducible_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# TimeDateStamp of the COFF header, after the "PE\0\0" that e_lfanew points at.
link_time() {
    python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(4096)
print(struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 8)[0])' "$1"
}
for program in vesquin.exe vesquin.com; do
    [ "$(link_time "$build_dir/$program")" = 0 ] || fail "$program's header holds its link time"
done

export SOURCE_DATE_EPOCH=1700000000
pack() { # output folder
    cpack --config "$build_dir/CPackConfig.cmake" -B "$1" >"$1.log" 2>&1 ||
        { cat "$1.log" >&2; fail "cpack failed"; }
}
pack "$scratch/first"
# As a rebuild leaves them: the same bytes, a later time.
touch "$build_dir/vesquin.exe" "$build_dir/vesquin.com"
pack "$scratch/second"
name=vesquin-$version-windows-x86_64
for package in "$name.zip" "$name.exe"; do
    cmp "$scratch/first/$package" "$scratch/second/$package" || fail "$package differs between two packings"
done
dates=$(TZ=UTC zipinfo -T "$scratch/first/$name.zip" | awk '/^[-d]/ {print $7}' | sort -u)
[ "$dates" = 20231114.221320 ] || fail "the zip's entries are not dated by SOURCE_DATE_EPOCH: $dates"
echo "ok: two packings give the same zip and installer"
