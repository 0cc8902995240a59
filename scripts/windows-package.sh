#!/usr/bin/env bash
# Cross-builds Vesquin for 64-bit Windows and packs it: the installer
# build/windows-release/vesquin-<version>-windows-x86_64.exe and a zip of the same files.
# The first run also builds the static libraries (scripts/windows-toolchain.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
prefix=$(scripts/windows-toolchain.sh | tail -n 1)
cmake -S . -B build/windows-release -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/windows-release
(cd build/windows-release && cpack)
