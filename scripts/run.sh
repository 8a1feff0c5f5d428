#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSO_TESTS=OFF -DTAMSO_BENCH=OFF
cmake --build build/release --target Tamso
exec build/release/bin/Tamso "$@"
