#!/usr/bin/env bash
# Installs what is missing, builds and starts the program (the window).
#   scripts/run.sh
# The command-line driver is build/cli/dirsize (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target foldwise dirsize
exec build/app/foldwise
