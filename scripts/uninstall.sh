#!/usr/bin/env bash
# Undoes `cmake --install BUILD_DIR`: removes the files that the install recorded, refreshes the
# desktop's caches (or removes them with a folder the install created), then removes the
# folders that the install created, once they are empty. Folders that were there before stay.
# Usage: scripts/uninstall.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
build_dir=${1:-build/release}
# Written by the install (packaging/*.cmake); a cpack run writes neither.
manifest=$build_dir/install_files.txt
record=$build_dir/install_folders.txt
for list in "$manifest" "$record"; do
    [ -f "$list" ] || { echo "$list is missing: nothing was installed from $build_dir" >&2; exit 1; }
done

while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    if [ -e "$file" ] || [ -L "$file" ]; then
        rm -- "$file"
        echo "removed $file"
    fi
done <"$manifest"

created() { grep -qxF -- "$1" "$record"; }
mime_package=$(grep -m 1 '/mime/packages/' "$manifest" || true)
if [ -n "$mime_package" ] && [ -d "$(dirname "$mime_package")" ]; then
    packages=$(dirname "$mime_package")
    mime=$(dirname "$packages")
    if created "$mime" && [ -z "$(ls -A "$packages")" ]; then
        # What is left is the database made from this install's package alone.
        find "$mime" -mindepth 1 -maxdepth 1 ! -name packages -exec rm -r -- {} +
    elif command -v update-mime-database >/dev/null; then
        update-mime-database "$mime" >/dev/null 2>&1
    fi
fi
desktop_entry=$(grep -m 1 '/applications/.*\.desktop$' "$manifest" || true)
if [ -n "$desktop_entry" ] && [ -d "$(dirname "$desktop_entry")" ]; then
    applications=$(dirname "$desktop_entry")
    if created "$applications" && [ "$(ls -A "$applications")" = mimeinfo.cache ]; then
        rm -- "$applications/mimeinfo.cache"
    elif command -v update-desktop-database >/dev/null; then
        update-desktop-database "$applications" >/dev/null 2>&1
    fi
fi

# Deepest first, so that a folder is empty by the time its parent is tried.
sort -r "$record" | while IFS= read -r folder; do
    if [ -n "$folder" ] && [ -d "$folder" ] && [ -z "$(ls -A "$folder")" ]; then
        rmdir -- "$folder"
        echo "removed folder $folder"
    fi
done
rm -f -- "$record" "$manifest"
