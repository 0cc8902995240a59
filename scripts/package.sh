#!/usr/bin/env bash
# Installs what building the Debian package needs, builds a release build in build/release and
# packs it as a .deb there, dated by the last commit: the same commit gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release
(cd build/release && cpack -G DEB)
