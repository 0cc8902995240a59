#!/usr/bin/env bash
# Builds Vesquin and runs every test: a formatting check, a GCC build with warnings as
# errors, the Windows build under Wine, a Clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

jobs=${JOBS:-$(nproc)}
# Each stage's heading says when it began, so a slow stage shows in CI's log.
stage() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }
ctest_args=(--output-on-failure -j "$jobs")

stage "Formatting"
find main tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror

stage "GCC, warnings as errors"
cmake -S . -B build/gcc -G Ninja -DCMAKE_CXX_COMPILER=g++ -DVESQUIN_WERROR=ON
cmake --build build/gcc -j "$jobs"
ctest --test-dir build/gcc "${ctest_args[@]}"

stage "clang-tidy over the project's own sources"
run-clang-tidy -p build/gcc -j "$jobs" -quiet "$PWD/(main|tests|bench|fuzz)/" >build/tidy.log 2>&1 ||
    { sed 's/\x1b\[[0-9;]*m//g' build/tidy.log | grep -A3 -E ': (warning|error):'; exit 1; }

stage "Windows: static ICU and Qt from Debian's sources, the program, its tests and installer under Wine"
windows_prefix=$(JOBS=$jobs scripts/windows-toolchain.sh | tail -n 1)
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$windows_prefix" -DCMAKE_BUILD_TYPE=Release -DVESQUIN_WERROR=ON
cmake --build build/windows -j "$jobs"
# One Wine server for all the test programs, ended however the script ends.
tests/windows/wine.sh build/windows/wineprefix --serve
trap 'tests/windows/wine.sh build/windows/wineprefix --stop' EXIT
ctest --test-dir build/windows "${ctest_args[@]}"

stage "Clang with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVESQUIN_WERROR=ON \
    -DVESQUIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize "${ctest_args[@]}" --label-exclude slow

stage "Fuzz targets, 30 seconds each"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVESQUIN_WERROR=ON \
    -DVESQUIN_FUZZ=ON -DBUILD_TESTING=OFF -DVESQUIN_WINDOW=OFF
fuzz_targets=(fuzz_log_record fuzz_paths)
cmake --build build/fuzz -j "$jobs" --target "${fuzz_targets[@]}"
fuzz_scratch=$(mktemp -d)
for target in "${fuzz_targets[@]}"; do
    # A scratch copy of the corpus takes the new inputs, so the repo isn't written to;
    # a crash or a broken property leaves its input in build/fuzz/artifacts.
    mkdir -p "$fuzz_scratch/$target" build/fuzz/artifacts
    cp -R "fuzz/corpus/$target/." "$fuzz_scratch/$target/"
    if ! ASAN_OPTIONS=abort_on_error=1 \
        LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build/fuzz/fuzz/$target" -max_total_time=30 -timeout=10 -print_final_stats=1 \
            -dict="fuzz/$target.dict" -artifact_prefix="build/fuzz/artifacts/$target-" \
            "$fuzz_scratch/$target" >"$fuzz_scratch/$target.log" 2>&1; then
        tail -n 60 "$fuzz_scratch/$target.log"
        echo "$target FAILED; the input is in build/fuzz/artifacts/" >&2
        rm -rf "$fuzz_scratch"
        exit 1
    fi
    echo "$target: $(grep -E '^Done [0-9]+ runs' "$fuzz_scratch/$target.log")"
done
rm -rf "$fuzz_scratch"
stage "Done"
