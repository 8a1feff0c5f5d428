#!/usr/bin/env bash
# Installs what is missing, builds everything once (scripts/build-asan.sh:
# clang, AddressSanitizer and UndefinedBehaviorSanitizer; the benchmarks and
# the fuzz targets are built there too) and runs every test. Benchmarks run
# only by hand, the fuzz targets with scripts/fuzz.sh on the same build.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL are honoured when set;
# otherwise every core is used. Each stage's time goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
stage install scripts/install-deps.sh
stage build scripts/build-asan.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=()
[ -n "${CTEST_PARALLEL_LEVEL:-}" ] || jobs=(-j "$(nproc)")
stage tests ctest --test-dir build/asan --output-on-failure "${jobs[@]}"
