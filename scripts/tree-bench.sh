#!/usr/bin/env bash
# What keeping the tree of a run costs, warm (figures, not a pass/fail test):
#   a. a run keeping its tree against one keeping none, taking turns, at the
#      default threads on the wide tree (200,000 files in 4,000 directories)
#      and the many-directory tree (50,000 directories, 2 files each): the
#      ratio of each pair of runs, as min, median and max;
#   b. the kept tree's memory per entry (directories + files, names
#      included) on generated trees of 1,000,000 and 10,000,000 files and on
#      /usr: its AllocatedBytes, and the rise of the peak resident set
#      (VmHWM) over the run, with a run keeping none beside it; then ncdu's
#      peak once it has scanned the same tree and shows its browser (run in
#      tmux), whole and less its peak on a directory of one file.
# The memory runs enter hidden directories and count every kind of file, so
# that the tree holds the entries ncdu lists.
#
#   scripts/tree-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench); they
#                     are built once and reused while their stamp matches
#                     (the 10,000,000-file tree takes about 10.2 M inodes and
#                     a few minutes)
# FOLDWISE_BENCH_RUNS runs per command in a (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-11}
. scripts/bench-trees.sh
million=$bench_dir/files-1m       # 1,000,000 files in 20,000 directories
ten_million=$bench_dir/files-10m  # 10,000,000 files in 200,000 directories

scripts/setup-debian.sh
for tool in ncdu tmux; do
  if ! command -v "$tool" >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$tool" >/dev/null ||
      echo "(cannot install $tool: it is left out)"
  fi
done
cmake -S . -B build-treebench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-treebench -j "$(nproc)" --target foldwise-gentree foldwise-measure foldwise-treebench >/dev/null
bin=$PWD/build-treebench/bench
treebench=$bin/foldwise-treebench

echo "== machine: $(nproc) processors, $(uptime | sed 's/.*load average/load average/')"
echo "== trees"
make_trees "$bin/foldwise-gentree" tree small
inodes_free=$(df --output=iavail "$bench_dir" | tail -n 1 | tr -d ' ')
"$bin/foldwise-gentree" "$million" --files 1000000 --dirs 20000
if [ -f "$ten_million/.complete" ] || [ "$inodes_free" -gt 10500000 ]; then
  "$bin/foldwise-gentree" "$ten_million" --files 10000000 --dirs 200000
else
  echo "only $inodes_free inodes free: no tree of 10,000,000 files"
  ten_million=""
fi
# Warm the cache so that every run below reads metadata from memory.
find "$tree" "$small" "$million" ${ten_million:+"$ten_million"} /usr >/dev/null 2>&1 || true

echo
echo "== a. keeping the tree against not, default threads, $runs runs each, taking turns"
for t in "$tree" "$small"; do
  echo "-- $t"
  "$treebench" "$t" >/dev/null && "$treebench" --keep "$t" >/dev/null  # one run of each first, not counted
  out=$("$bin/foldwise-measure" --runs "$runs" \
          "no keep" "$treebench" "$t" :: \
          "keep" "$treebench" --keep "$t")
  # The summary tables, without the run-by-run lines.
  grep -v ' runs ms:' <<<"$out" | sed '/^$/d'
  pair_ratios "$out"
done

# ncdu_peak DIR: ncdu's peak resident set in KiB once its browser shows DIR
# scanned, and the items it counted ("KiB ITEMS"); nothing when it cannot.
ncdu_peak() {
  command -v ncdu >/dev/null && command -v tmux >/dev/null || return 0
  local session=foldwise-tree-bench-$$ pid screen="" waited=0 peak items
  tmux new-session -d -s "$session" -x 200 -y 50 "exec ncdu '$1'"
  pid=$(tmux list-panes -t "$session" -F '#{pane_pid}')
  # The browser's last line gives the totals and the items; the scan's
  # screen does not.
  while [ "$waited" -lt 3000 ]; do
    screen=$(tmux capture-pane -p -t "$session" 2>/dev/null) || break
    grep -q 'Total disk usage:' <<<"$screen" && break
    sleep 0.2
    waited=$((waited + 1))
  done
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  tmux kill-session -t "$session" 2>/dev/null || true
  items=$(grep -o 'Items: *[0-9]*' <<<"$screen" | grep -o '[0-9]*$' || true)
  [ -n "$peak" ] && [ -n "$items" ] && echo "$peak $items"
}

echo
echo "== b. memory per entry of a kept tree, beside ncdu $(ncdu --version 2>/dev/null | sed 's/^ncdu //')"
# ncdu's floor: its peak on a directory of one file (an empty one shows no
# totals).
one=$(mktemp -d)
touch "$one/file"
ncdu_base=$(ncdu_peak "$one" | cut -d' ' -f1)
rm -r "$one"
echo "(ncdu's peak on a directory of one file: ${ncdu_base:-?} KiB)"
for t in "$million" ${ten_million:+"$ten_million"} /usr; do
  echo "-- $t"
  # A tree whose names overlap says so, and its figures still follow.
  kept=$("$treebench" --keep --layout --all "$t") || true
  plain=$("$treebench" --all "$t")
  grep -v '^VmHWM before' <<<"$kept"
  entries=$(awk '/^entries/ { print $2 }' <<<"$kept")
  kept_delta=$(awk '/^VmHWM before/ { print $9 }' <<<"$kept")
  plain_delta=$(awk '/^VmHWM before/ { print $9 }' <<<"$plain")
  kept_peak=$(awk '/^VmHWM before/ { print $6 }' <<<"$kept")
  awk -v e="$entries" -v k="$kept_delta" -v p="$plain_delta" -v w="$kept_peak" 'BEGIN {
    printf "VmHWM rise: keeping %d KiB, %.2f bytes/entry; keeping none %d KiB, %.2f bytes/entry; the tree %.2f bytes/entry\n",
           k, k * 1024 / e, p, p * 1024 / e, (k - p) * 1024 / e
    printf "whole process peak keeping the tree: %d KiB, %.2f bytes/entry\n", w, w * 1024 / e }'
  if ncdu=$(ncdu_peak "$t") && [ -n "$ncdu" ]; then
    read -r peak items <<<"$ncdu"
    awk -v k="$peak" -v n="$items" -v b="${ncdu_base:-0}" 'BEGIN {
      printf "ncdu: %d items, peak %d KiB, %.2f bytes/item; less that floor %.2f bytes/item\n",
             n, k, k * 1024 / n, (k - b) * 1024 / n }'
  else
    echo "ncdu: no figure (not installed, or its browser did not show)"
  fi
done
