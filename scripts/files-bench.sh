#!/usr/bin/env bash
# What the tables of files and the age filter cost, warm (figures, not a
# pass/fail test):
#   a. dirsize --top 100, --by-type and --older-than 30d, each against a
#      plain run, taking turns, at the default threads on the wide tree
#      (200,000 files in 4,000 directories) and the many-directory tree
#      (50,000 directories, 2 files each): median times, and the ratio of
#      each pair of runs as min, median and max;
#   b. dirsize --top 100 on /usr (hidden directories and files too) against
#      find -type f -printf '%s %p\n' | sort -rn | head -100, after checking
#      that both list the same sizes.
#
#   scripts/files-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench); they
#                     are built once and reused while their stamp matches
# FOLDWISE_BENCH_RUNS runs per command (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-11}
. scripts/bench-trees.sh

scripts/setup-debian.sh
cmake -S . -B build-filesbench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-filesbench -j "$(nproc)" --target dirsize foldwise-gentree foldwise-measure >/dev/null
dirsize=$PWD/build-filesbench/cli/dirsize
bin=$PWD/build-filesbench/bench

echo "== machine: $(nproc) processors, $(uptime | sed 's/.*load average/load average/')"
echo "== trees"
make_trees "$bin/foldwise-gentree" tree small
# Warm the cache so that every run below reads metadata from memory.
find "$tree" "$small" /usr >/dev/null 2>&1 || true

echo
echo "== a. the tables and the age filter against a plain run, default threads, $runs runs each, taking turns"
for t in "$tree" "$small"; do
  echo "-- $t"
  out=$("$bin/foldwise-measure" --runs "$runs" \
          "plain" "$dirsize" "$t" :: \
          "--top 100" "$dirsize" --top 100 "$t" :: \
          "--by-type" "$dirsize" --by-type "$t" :: \
          "--older-than 30d" "$dirsize" --older-than 30d "$t")
  grep -v ' runs ms:' <<<"$out" | sed '/^$/d'
  pair_ratios "$out"
done

echo
echo "== b. the 100 largest files of /usr: dirsize --top 100 against find | sort | head, $runs runs each"
top=("$dirsize" --top 100 --hidden-dirs --types hidden,normal --format tsv /usr)
find_top="find /usr -type f -printf '%s %p\n' 2>/dev/null | sort -rn | head -100"
# Sizes only: files of equal size may come in another order from sort -rn.
if diff <("${top[@]}" 2>/dev/null | tail -n +2 | cut -f1) <(sh -c "$find_top" | cut -d' ' -f1) >/dev/null; then
  echo "the same 100 sizes"
else
  echo "THE SIZES DIFFER (symbolic links and special files count with dirsize's types, not with find -type f)"
fi
out=$("$bin/foldwise-measure" --runs "$runs" \
        "dirsize --top 100" "${top[@]}" :: \
        "find | sort | head" sh -c "$find_top")
grep -v ' runs ms:' <<<"$out" | sed '/^$/d'
pair_ratios "$out"
