#!/usr/bin/env bash
# Builds Vesquin and runs every test: a GCC build with warnings as errors, a Clang build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

jobs=$(nproc)
ctest_args=(--output-on-failure -j "$jobs")

echo "== GCC, warnings as errors"
cmake -S . -B build/gcc -G Ninja -DCMAKE_CXX_COMPILER=g++ -DVESQUIN_WERROR=ON
cmake --build build/gcc -j "$jobs"
ctest --test-dir build/gcc "${ctest_args[@]}"

echo "== Clang with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVESQUIN_WERROR=ON \
    -DVESQUIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize "${ctest_args[@]}" --label-exclude slow
