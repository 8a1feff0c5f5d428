#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it with the console
# driver: the program's calls into its movies are written one a line, and
# the lines typed stand in for the movies and the user, for example
#   help                      (the driver's script lines)
#   fs 1040 MN_MAX            (the library movie's maximise button)
#   fs 1040 MN_EXIT           (its exit button: the program ends)
# Other arguments go to the viewer (a book path, "Service", "BHOURL").
# The viewer keeps its data in the user's own folders (or where the
# TAMSO_*_DIR settings move them); this script names them on standard error
# before it starts. scripts/try.sh runs it on a scratch folder instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-viewer.sh
{
  echo "run: Tamso --drive keeps its data in these folders (your own unless TAMSO_*_DIR moves them):"
  build/release/bin/Tamso --folders
  echo "run: type help for the script lines, fs 1040 MN_EXIT to end"
} >&2
exec build/release/bin/Tamso --drive "$@"
