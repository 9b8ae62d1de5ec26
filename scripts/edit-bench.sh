#!/bin/bash
# The cost of acting on a kept tree: Move to Trash and Refresh of a
# directory of 10,000 files in a tree of 1,000,000 files (990,000 in rest/
# and big/), against a kept sizing of the whole. Builds the tree once, in
# its own folder (the trash moves things in it), and a Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_dir=${FOLDWISE_BENCH_DIR:-/tmp/foldwise-bench}
top=$bench_dir/edit-1m
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target foldwise-gentree foldwise-editbench >/dev/null
build-release/bench/foldwise-gentree "$top/rest" --files 990000 --dirs 19999
build-release/bench/foldwise-editbench "$top" --rounds "${ROUNDS:-5}"
