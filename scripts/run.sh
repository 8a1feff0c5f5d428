#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it with the console
# driver: the program's calls into its movies are written one a line, and
# the lines typed stand in for the movies and the user, for example
#   fs 1040 MN_MAX            (the library movie's maximise button)
#   fs 1040 MN_EXIT           (its exit button: the program ends)
# Other arguments go to the viewer (a book path, "Service", "BHOURL").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSO_TESTS=OFF -DTAMSO_BENCH=OFF
cmake --build build/release --target Tamso
exec build/release/bin/Tamso --drive "$@"
