#!/usr/bin/env bash
# Builds the last commit's .deb twice with scripts/package.sh, from two clones in folders of
# different names and depths, and checks that the two packages are the same bytes and that
# every file in them carries the commit's time. Exits 77 (skipped) outside a git checkout.
# Usage: reproducible_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1
version=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || {
    echo "skipped: $source_dir is not a git checkout"
    exit 77
}
commit_time=$(git -C "$source_dir" log -1 --format=%ct)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
deb_name=vesquin_${version}_$(dpkg --print-architecture).deb
debs=()
for folder in "$scratch/a" "$scratch/another/deeper/folder"; do
    mkdir -p "$(dirname "$folder")"
    git clone --quiet --shared "$source_dir" "$folder"
    git -C "$folder" checkout --quiet "$commit"
    # A time of the caller's would hide whether the package dates itself.
    if ! (cd "$folder" && env -u SOURCE_DATE_EPOCH scripts/package.sh) >"$folder.log" 2>&1; then
        tail -n 40 "$folder.log" >&2
        fail "scripts/package.sh failed in $folder"
    fi
    debs+=("$folder/build/release/$deb_name")
done

cmp "${debs[@]}" || fail "two builds of $commit differ: $(cmp -l "${debs[@]}" | wc -l) bytes"
stamp=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
others=$(dpkg-deb --fsys-tarfile "${debs[0]}" | tar --list --verbose --full-time --utc |
    grep -vF " $stamp " || true)
[ -z "$others" ] || fail "files not dated by the last commit ($stamp): $others"
echo "ok: two builds of $commit from different folders give the same $deb_name ($(stat -c %s "${debs[0]}") bytes), every file dated $stamp"
