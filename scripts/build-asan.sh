#!/usr/bin/env bash
# Configures and builds build/asan, the one build that the tests and the
# fuzz targets share: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every library also instrumented for
# libFuzzer (-fsanitize=fuzzer-no-link), so the tests, the benchmarks and
# the fuzz targets link the same objects. Arguments go to `cmake --build`
# (--target fuzz_targets, say); CMAKE_BUILD_PARALLEL_LEVEL sets its jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMSO_SANITIZE=ON \
  -DTAMSO_FUZZ=ON >/dev/null
cmake --build build/asan "$@"
