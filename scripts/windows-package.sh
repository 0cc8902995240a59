#!/usr/bin/env bash
# Cross-builds Vesquin for 64-bit Windows and packs it: the installer
# build/windows-release/vesquin-<version>-windows-x86_64.exe and a zip of the same files.
# The first run also builds the static libraries (scripts/windows-toolchain.sh).
# Usage: scripts/windows-package.sh [--sign CERTIFICATE.p12 [--password-file FILE]
#                                    [--timestamp URL]]
# With --sign (or VESQUIN_SIGN_PKCS12 and its kin, see packaging/windows_sign.cmake) the
# programs and the installer are signed with that certificate.
set -euo pipefail
cd "$(dirname "$0")/.."
while [ $# -gt 0 ]; do
    case "$1" in
        --sign) export VESQUIN_SIGN_PKCS12=$(realpath "$2") ;;
        --password-file) export VESQUIN_SIGN_PASSWORD_FILE=$(realpath "$2") ;;
        --timestamp) export VESQUIN_SIGN_TIMESTAMP_URL=$2 ;;
        *) echo "usage: $0 [--sign CERTIFICATE.p12 [--password-file FILE] [--timestamp URL]]" >&2; exit 2 ;;
    esac
    shift 2
done
# The same commit gives the same packages: their files are dated by the commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
    export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
scripts/setup.sh windows
prefix=$(scripts/windows-toolchain.sh | tail -n 1)
cmake -S . -B build/windows-release -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/windows-release
(cd build/windows-release && cpack)
