#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
# Until the window lands, the program is dirsize, the command-line driver:
#   scripts/run.sh [dirsize options] [DIRECTORY]   (DIRECTORY defaults to $HOME)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dirsize
if [ $# -eq 0 ] || [[ "${!#}" == -* ]]; then set -- "$@" "$HOME"; fi
exec build/cli/dirsize "$@"
