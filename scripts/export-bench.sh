#!/usr/bin/env bash
# Scan exports, warm (figures, not a pass/fail test), on the generated tree
# of 1,000,000 files in 20,000 directories:
#   a. export: dirsize --export against ncdu -o (each sizes the tree and
#      writes its export), and a run without --export beside them;
#   b. import: dirsize --import of its own export and of ncdu's, against
#      ncdu reading the same file and writing it again (ncdu -f IN -o -, its
#      way of reading an export without its browser), plain and, for
#      dirsize, zstd;
#   c. ncdu's browser: the time from starting ncdu -f until its screen shows
#      the tree (run in tmux), beside dirsize --import;
# each with its entries (files and directories) per second. The commands of
# a and b take turns (foldwise-measure), so a drift of the machine touches
# them alike; the ratios are of medians.
#
#   scripts/export-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench); built
#                     once and reused while their stamp matches
# FOLDWISE_BENCH_RUNS runs per command (default 9)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-9}
. scripts/bench-trees.sh
million=$bench_dir/files-1m  # 1,000,000 files in 20,000 directories (as scripts/tree-bench.sh)
exports=$bench_dir/exports

scripts/setup-debian.sh
cmake -S . -B build-exportbench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-exportbench -j "$(nproc)" --target dirsize foldwise-gentree foldwise-measure >/dev/null
dirsize=$PWD/build-exportbench/cli/dirsize
measure=$PWD/build-exportbench/bench/foldwise-measure

echo "== machine: $(nproc) processors, $(uptime | sed 's/.*load average/load average/'); $(ncdu -v)"
echo "== tree"
"$PWD/build-exportbench/bench/foldwise-gentree" "$million" --files 1000000 --dirs 20000
find "$million" >/dev/null  # warm: every run below reads metadata from memory
mkdir -p "$exports"
# Everything, as ncdu lists it: hidden directories and every kind of file.
all=(--levels 0 --hidden-dirs --types hidden,system,normal)
"$dirsize" "${all[@]}" --export "$exports/ours.json" "$million" >/dev/null
"$dirsize" "${all[@]}" --export "$exports/ours.json.zst" "$million" >/dev/null
ncdu --ignore-config -o "$exports/ncdu.json" "$million" 2>/dev/null
entries=$("$dirsize" --levels 0 --import "$exports/ours.json" --format json --hidden-dirs --types hidden,normal |
  sed 's/.*"files":\([0-9]*\)}.*/\1/')
dirs=$(grep -c '^\[{' "$exports/ours.json" || true)
entries=$((entries + dirs))
echo "$entries entries (files and directories); exports: $(du -h "$exports/ours.json" | cut -f1) plain," \
  "$(du -h "$exports/ours.json.zst" | cut -f1) zstd, ncdu's $(du -h "$exports/ncdu.json" | cut -f1)"

# per_second OUTPUT LABEL: the entries a second of LABEL's median time.
per_second() {
  awk -v label="$2" -v n="$entries" '$1 == label && $2 ~ /^[0-9.]+$/ && !seen++ {
    printf "  %-12s %6.2f M entries/s\n", label, n / ($2 / 1000) / 1e6 }' <<<"$1"
}

echo
echo "== a. export: size the tree and write the export ($runs runs each, taking turns)"
# ncdu shows its progress on standard error: each command runs in a shell
# that sends it away, so that both pay for one.
out=$("$measure" --runs "$runs" \
  dirsize-export sh -c "exec $dirsize ${all[*]} --export $exports/bench-ours.json $million 2>/dev/null" :: \
  ncdu-o sh -c "exec ncdu --ignore-config -o $exports/bench-ncdu.json $million 2>/dev/null" :: \
  dirsize-plain sh -c "exec $dirsize ${all[*]} $million 2>/dev/null")
sed -n '/median ms/,$p' <<<"$out"
per_second "$out" dirsize-export
per_second "$out" ncdu-o

echo
echo "== b. import: read an export ($runs runs each, taking turns)"
out=$("$measure" --runs "$runs" \
  dirsize-ours "$dirsize" --levels 0 --import "$exports/ours.json" :: \
  ncdu-f-ours ncdu --ignore-config -f "$exports/ours.json" -o - :: \
  dirsize-ncdu "$dirsize" --levels 0 --import "$exports/ncdu.json" :: \
  ncdu-f-ncdu ncdu --ignore-config -f "$exports/ncdu.json" -o - :: \
  dirsize-zst "$dirsize" --levels 0 --import "$exports/ours.json.zst")
sed -n '/median ms/,$p' <<<"$out"
for label in dirsize-ours ncdu-f-ours dirsize-ncdu ncdu-f-ncdu dirsize-zst; do per_second "$out" "$label"; done

echo
echo "== c. ncdu's browser: from its start until its screen shows the tree ($runs runs)"
if command -v tmux >/dev/null; then
  socket=foldwise-export-bench-$$
  times=()
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    tmux -L "$socket" new-session -d -x 150 -y 40 "ncdu --ignore-config -f $exports/ncdu.json"
    until tmux -L "$socket" capture-pane -p 2>/dev/null | grep -q 'Total disk usage'; do sleep 0.005; done
    times+=($((($(date +%s%N) - start) / 1000000)))
    tmux -L "$socket" kill-server 2>/dev/null || true
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  echo "  ncdu -f, until the tree shows: runs ms ${times[*]}; median $median ms," \
    "$(awk -v n="$entries" -v ms="$median" 'BEGIN { printf "%.2f M entries/s", n / (ms / 1000) / 1e6 }')"
else
  echo "  (tmux is not installed: left out)"
fi
rm -f "$exports"/bench-*.json
