#!/usr/bin/env bash
# Builds the benchmark in release mode and prints the speed and memory ratios.
# Usage: bench/run.sh [--mib=N] [--disk-mib=D]   (1 GiB and 256 MiB unless told; needs about
# 3 x N MiB free in /dev/shm and 3 x D MiB in /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESQUIN_WINDOW=OFF \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench --target cryption_bench
build/bench/bench/cryption_bench --ratios "$@"
