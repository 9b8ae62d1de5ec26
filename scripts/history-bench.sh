#!/usr/bin/env bash
# What the history of sizings costs, warm (figures, not a pass/fail test):
#   a. foldwise-historybench on /usr and on the tree of 1,000,000 files, at
#      levels 1 and with a line for every directory: the time to store a run
#      (its JSON report written, fsynced and renamed into place), to list a
#      history of 100 runs with their totals, to load the newest and to load
#      all 100;
#   b. whole runs, taking turns: dirsize --history against a plain dirsize
#      (ratios pair by pair), and dirsize --history-list and --since-last on
#      a history of 100 runs.
#
#   scripts/history-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench); they
#                     are built once and reused while their stamp matches.
#                     The histories are made there too, and removed after.
# FOLDWISE_BENCH_RUNS runs per command in b (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-11}
. scripts/bench-trees.sh
million=$bench_dir/files-1m  # 1,000,000 files in 20,000 directories

scripts/setup-debian.sh
cmake -S . -B build-historybench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-historybench -j "$(nproc)" \
  --target dirsize foldwise-gentree foldwise-measure foldwise-historybench >/dev/null
dirsize=$PWD/build-historybench/cli/dirsize
bin=$PWD/build-historybench/bench

echo "== machine: $(nproc) processors, $(uptime | sed 's/.*load average/load average/')"
echo "== trees"
mkdir -p "$bench_dir"
"$bin/foldwise-gentree" "$million" --files 1000000 --dirs 20000
# Warm the cache so that every run below reads metadata from memory.
find "$million" /usr >/dev/null 2>&1 || true
echo "histories on: $(df -PT "$bench_dir" | awk 'NR == 2 { print $2 " (" $1 ")" }')"

echo
echo "== a. store, list and load (foldwise-historybench)"
for t in /usr "$million"; do
  for levels in 1 100000; do
    "$bin/foldwise-historybench" --levels "$levels" --folder "$bench_dir" "$t"
    echo
  done
done

echo "== b. whole runs, $runs each, taking turns"
state=$(mktemp -d "$bench_dir/history-state-XXXXXX")
trap 'rm -rf "$state"' EXIT
for t in /usr "$million"; do
  echo "-- $t"
  # A history of 100 runs, then the two runs against each other (the
  # history stays at 100: the oldest is dropped at each store).
  for _ in $(seq 100); do XDG_STATE_HOME=$state "$dirsize" --history "$t" >/dev/null 2>&1 || true; done
  out=$(XDG_STATE_HOME=$state "$bin/foldwise-measure" --runs "$runs" \
          "plain" "$dirsize" "$t" :: \
          "--history" "$dirsize" --history "$t" :: \
          "--since-last" "$dirsize" --since-last "$t" :: \
          "--history-list" "$dirsize" --history-list "$t")
  grep -v ' runs ms:' <<<"$out" | sed '/^$/d'
  pair_ratios "$out"
  echo "stored runs: $(XDG_STATE_HOME=$state "$dirsize" --history-list --format tsv "$t" | tail -n +2 | wc -l)"
done
