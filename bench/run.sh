#!/usr/bin/env bash
# Builds the programs and the benchmark in release mode and prints the speed, start-up and
# memory ratios, the batches and start-ups timed in the program `vesquin` itself.
# Usage: bench/run.sh [cryption_bench --ratios options]   (see bench/cryption_bench.cpp)
# The whole run takes about 20 minutes and needs about 3 GiB free in /dev/shm and 1 GiB
# in /var/tmp; `--no-many` leaves out the sets of many files, `--sets=disk-10000` runs one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j "${JOBS:-$(nproc)}" --target cryption_bench vesquin
build/bench/bench/cryption_bench --ratios --program=build/bench/vesquin "$@"
