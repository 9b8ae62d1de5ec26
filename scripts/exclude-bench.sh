#!/usr/bin/env bash
# What leaving directories out costs, warm (figures, not a pass/fail test):
# dirsize with ten exclude patterns that match nothing in the tree (six
# names, two wildcards, two paths from the top), and with --exclude-caches,
# each against a plain run, taking turns, at the default threads and at 1,
# on the wide tree (200,000 files in 4,000 directories) and the
# many-directory tree (50,000 directories, 2 files each): median times, and
# the ratio of each pair of runs as min, median and max. Each run's totals
# are checked first to be the plain run's, so that the runs do the same
# reading and the ratio is the patterns' own cost.
#
#   scripts/exclude-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench); they
#                     are built once and reused while their stamp matches
# FOLDWISE_BENCH_RUNS runs per command (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-11}
. scripts/bench-trees.sh

scripts/setup-debian.sh
cmake -S . -B build-excludebench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-excludebench -j "$(nproc)" --target dirsize foldwise-gentree foldwise-measure >/dev/null
dirsize=$PWD/build-excludebench/cli/dirsize
bin=$PWD/build-excludebench/bench

patterns=(--exclude node_modules --exclude __pycache__ --exclude .git --exclude target --exclude CMakeFiles
          --exclude .cache --exclude '*.egg-info' --exclude 'build-*' --exclude /vendor --exclude 'src/*/obj')

echo "== machine: $(nproc) processors, $(uptime | sed 's/.*load average/load average/')"
echo "== trees"
make_trees "$bin/foldwise-gentree" tree small
# Warm the cache so that every run below reads metadata from memory.
find "$tree" "$small" >/dev/null 2>&1 || true

# same_totals NAME OPTION...: stops unless dirsize with OPTION... counts on
# each tree what a plain run counts.
same_totals() {
  local name=$1 t
  shift
  for t in "$tree" "$small"; do
    if [ "$("$dirsize" --levels 0 "$@" "$t" | tail -1)" != "$("$dirsize" --levels 0 "$t" | tail -1)" ]; then
      echo "exclude-bench: $name leaves something out of $t: the runs would not do the same work" >&2
      exit 1
    fi
  done
}
same_totals "the ten patterns" "${patterns[@]}"
same_totals --exclude-caches --exclude-caches

for threads in default 1; do
  opts=()
  [ "$threads" = default ] || opts=(--threads "$threads")
  echo
  echo "== exclusions against a plain run, $threads threads, $runs runs each, taking turns"
  for t in "$tree" "$small"; do
    echo "-- $t"
    out=$("$bin/foldwise-measure" --runs "$runs" \
            "plain" "$dirsize" "${opts[@]}" "$t" :: \
            "ten --exclude" "$dirsize" "${opts[@]}" "${patterns[@]}" "$t" :: \
            "--exclude-caches" "$dirsize" "${opts[@]}" --exclude-caches "$t")
    grep -v ' runs ms:' <<<"$out" | sed '/^$/d'
    pair_ratios "$out"
  done
done
