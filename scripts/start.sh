#!/usr/bin/env bash
# Builds Vesquin and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
# The window needs a desktop; without one, say so before installing or building anything,
# in the program's own words.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "vesquin: needs a graphical session to open its window: DISPLAY and WAYLAND_DISPLAY are not set" >&2
    exit 1
fi
scripts/setup.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release --target vesquin
exec build/release/vesquin
