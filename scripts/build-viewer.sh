#!/usr/bin/env bash
# Installs what is missing and builds the viewer: build/release/bin/Tamso.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSO_TESTS=OFF -DTAMSO_BENCH=OFF >/dev/null
cmake --build build/release --target Tamso
