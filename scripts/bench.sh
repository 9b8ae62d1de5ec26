#!/usr/bin/env bash
# Builds a Release tree in build-bench/ and compares dirsize with du and find
# on a generated tree of 200,000 files in 4,000 directories and on a chain of
# 2,000 nested directories, times the sorting of result lines and the
# comparison of two saved reports of 100,000 lines, then times
# Start Sizing in the window against dirsize on the wide tree and on a tree
# of 100,000 directories that each get a line, and the tree view's first
# paint after a run on /usr and those trees, and compares the read-ahead
# (default threads and --threads 1 to 16) with gdu, du and ncdu on the wide
# tree and on one of 50,000 directories with 2 files each, times a chain of
# 100,000 directories under limits of descriptors at 1 and 16 threads, all
# warm, and, where it runs as root and can mount a loop-device image, cold
# (after a remount). Also times the counting options on the wide tree and on
# a tree whose every file has two names, and checks dirsize's disk usage
# against du's.
#
#   scripts/bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench); they
#                     are built once and reused while their stamp matches
# FOLDWISE_BENCH_RUNS runs per command (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-7}
. scripts/bench-trees.sh

scripts/setup-debian.sh
# The peers the read-ahead is measured against (the benchmark only).
for peer in gdu ncdu; do
  if ! command -v "$peer" >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$peer" >/dev/null ||
      echo "(cannot install $peer: it is left out)"
  fi
done
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" \
  --target dirsize foldwise-gentree foldwise-measure foldwise-sortbench foldwise-comparebench \
  foldwise-windowbench >/dev/null

dirsize=$PWD/build-bench/cli/dirsize
bin=$PWD/build-bench/bench

echo "== trees"
make_trees "$bin/foldwise-gentree" tree deep dirs small linked
# Warm the cache so that every command below reads metadata from memory.
find "$tree" "$deep" "$dirs" "$small" "$linked" >/dev/null

sum() { awk '{ s += $1 } END { printf "%.0f\n", s }'; }

# Totals. dirsize counts the regular files of the tree, leaving out hidden
# names (the default --types normal), i.e. the generator's .complete stamp.
# du --apparent-size counts the same files plus the stamp plus each
# directory's own size (4096 apiece on ext4). So dirsize is compared with
# find's sum of the non-hidden files' sizes, and with du's figure less the
# directories and hidden files.
echo
echo "== totals of $tree"
dirsize_out=$("$dirsize" --levels 1 "$tree")
dirsize_bytes=$(tail -n 1 <<<"$dirsize_out" | sed 's/ Bytes in .*//; s/[^0-9]//g')
dirsize_files=$(tail -n 1 <<<"$dirsize_out" | sed 's/.* Bytes in //; s/[^0-9]//g')
find_bytes=$(find "$tree" -type f ! -name '.*' -printf '%s\n' | sum)
find_files=$(find "$tree" -type f ! -name '.*' | wc -l)
du_bytes=$(du -s --apparent-size -B1 "$tree" | cut -f1)
extra_bytes=$(find "$tree" \( -type d -o -name '.*' \) -printf '%s\n' | sum)
du_files_bytes=$((du_bytes - extra_bytes))
echo "dirsize: $dirsize_bytes bytes in $dirsize_files files"
echo "find:    $find_bytes bytes in $find_files files (regular, not hidden)"
echo "du:      $du_bytes bytes, $du_files_bytes without directories and hidden files"
if [ "$dirsize_bytes" = "$find_bytes" ] && [ "$dirsize_bytes" = "$du_files_bytes" ] &&
   [ "$dirsize_files" = "$find_files" ]; then
  echo "totals agree"
else
  echo "TOTALS DISAGREE: dirsize $dirsize_bytes/$dirsize_files, find $find_bytes/$find_files, du $du_files_bytes"
fi

# Disk usage: with hidden directories, every kind of file and hard links
# once, dirsize counts the blocks du counts but for the directories' own
# (find's %b, in 512-byte units, over every directory, the top included).
echo
echo "== disk usage against du -s -B1"
for t in "$linked" /usr; do
  du_used=$(du -s -B1 "$t" | cut -f1)
  dir_blocks=$(find "$t" -type d -printf '%b\n' | sum)
  dirsize_used=$("$dirsize" --disk-usage --links-once --hidden-dirs --types hidden,system,normal --levels 0 "$t" |
                 tail -n 1 | sed 's/ Bytes in .*//; s/[^0-9]//g')
  echo "$t: du $du_used - directories $((dir_blocks * 512)) = $((du_used - dir_blocks * 512)); dirsize $dirsize_used"
done

echo
echo "== counting options on the wide tree: $runs runs each (ratios to no option)"
"$bin/foldwise-measure" --runs "$runs" \
  "no option" "$dirsize" --levels 1 "$tree" :: \
  "--disk-usage" "$dirsize" --disk-usage --levels 1 "$tree" :: \
  "--links-once" "$dirsize" --links-once --levels 1 "$tree" :: \
  "all four" "$dirsize" --hidden-dirs --disk-usage --links-once -x --levels 1 "$tree" :: \
  "--threads 1" "$dirsize" --threads 1 --levels 1 "$tree" :: \
  "--threads 1 --disk-usage" "$dirsize" --threads 1 --disk-usage --levels 1 "$tree" :: \
  "--threads 1 --links-once" "$dirsize" --threads 1 --links-once --levels 1 "$tree"
echo "-- $linked (the wide tree with every file twice, as two names)"
"$bin/foldwise-measure" --runs "$runs" \
  "no option" "$dirsize" --levels 1 "$linked" :: \
  "--links-once" "$dirsize" --links-once --levels 1 "$linked" :: \
  "--threads 1" "$dirsize" --threads 1 --levels 1 "$linked" :: \
  "--threads 1 --links-once" "$dirsize" --threads 1 --links-once --levels 1 "$linked"

echo
echo "== wide tree: $runs runs each (ratios to dirsize --levels 1)"
"$bin/foldwise-measure" --runs "$runs" \
  "dirsize --levels 1" "$dirsize" --levels 1 "$tree" :: \
  "dirsize --levels 3" "$dirsize" --levels 3 "$tree" :: \
  "du -s" du -s --apparent-size -B1 "$tree" :: \
  "find -type f" find "$tree" -type f

echo
echo "== chain of 2,000 directories: $runs runs each"
"$bin/foldwise-measure" --runs "$runs" \
  "dirsize --levels 1" "$dirsize" --levels 1 "$deep" :: \
  "du -s" du -s --apparent-size -B1 "$deep" :: \
  "find -type f" find "$deep" -type f

echo
echo "== sorting result lines"
"$bin/foldwise-sortbench" 100000

echo
echo "== comparing two saved reports"
"$bin/foldwise-comparebench" 100000

echo
echo "== Start Sizing in the window (offscreen) against dirsize, $runs runs each"
# Levels 10 gives every directory of the 100,000-directory tree a line.
LC_ALL=C "$bin/foldwise-windowbench" --runs "$runs" "$dirsize" "$tree" 1 "$tree" 3 "$dirs" 10

echo
echo "== The tree view after a run (offscreen): its first paint, and its largest directory opened, against the run"
# The tree of 1,000,000 files is the one scripts/tree-bench.sh builds, when it is there.
tree_args=(/usr 1 "$tree" 1)
[ -f "$bench_dir/files-1m/.complete" ] && tree_args+=("$bench_dir/files-1m" 1)
LC_ALL=C "$bin/foldwise-windowbench" --runs "$runs" --tree "$dirsize" "${tree_args[@]}"

echo
echo "== The map after a run (offscreen, 1280 x 800): its layout and first paint, and a re-layout on resize, against the run"
LC_ALL=C "$bin/foldwise-windowbench" --runs "$runs" --map "$dirsize" "${tree_args[@]}"

# The read-ahead against its peers, on one tree: warm, as medians.
peers() {
  local t=$1 args=()
  args+=("dirsize" "$dirsize" --levels 1 "$t" ::)
  for n in 1 2 4 8 16; do args+=("dirsize --threads $n" "$dirsize" --threads "$n" --levels 1 "$t" ::); done
  command -v gdu >/dev/null && args+=("gdu -n -p -c" gdu -n -p -c "$t" ::)
  args+=("du -s" du -s --apparent-size -B1 "$t" ::)
  command -v ncdu >/dev/null && args+=("ncdu -0 -o" ncdu -0 -o /dev/null "$t" ::)
  unset 'args[${#args[@]}-1]'
  "$bin/foldwise-measure" --runs "$runs" "${args[@]}"
}
echo
echo "== read-ahead and peers, warm ($(nproc) processors; dirsize alone: its default threads)"
echo "-- $tree"
peers "$tree"
echo "-- $small (50,000 directories, 2 files each)"
peers "$small"

# A chain of 100,000 directories under low limits of descriptors: the
# read-ahead stops at the first shortage, so threads cost next to nothing
# over the plain read (ratios to --threads 1 at each limit).
echo
echo "== chain of 100,000 directories under a limit of descriptors: 3 runs each"
"$bin/foldwise-gentree" "$chain" --deep 100000
for limit in 8 16 32; do
  echo "-- ulimit -n $limit"
  "$bin/foldwise-measure" --runs 3 \
    "--threads 1" sh -c "ulimit -n $limit && exec \"\$0\" \"\$@\"" "$dirsize" --threads 1 --levels 1 "$chain" :: \
    "--threads 16" sh -c "ulimit -n $limit && exec \"\$0\" \"\$@\"" "$dirsize" --threads 16 --levels 1 "$chain"
done

# Cold: each command after a fresh mount of an image holding the small
# tree, so that nothing of it is in the cache.
echo
echo "== cold (remounted image)"
image=$bench_dir/small.img
mnt=$bench_dir/mnt
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: cannot mount an image, no cold figures"
elif ! { [ -f "$image.complete" ] || { rm -f "$image" && truncate -s 2G "$image" &&
          mkfs.ext4 -q -N 200000 -F "$image" && mkdir -p "$mnt" && mount -o loop "$image" "$mnt" &&
          "$bin/foldwise-gentree" "$mnt/small" --files 100000 --dirs 50000 >/dev/null && umount "$mnt" &&
          touch "$image.complete"; }; } 2>/dev/null; then
  echo "cannot make or mount a loop-device image here, no cold figures"
  umount "$mnt" 2>/dev/null || true
else
  mkdir -p "$mnt"
  cold() {
    local label=$1; shift
    mount -o loop,ro "$image" "$mnt" || { echo "$label: cannot mount"; return; }
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    umount "$mnt"
    printf '%-22s %8.1f ms\n' "$label" "$(( (end - start) / 1000 ))e-3"
  }
  for round in 1 2 3; do
    echo "-- round $round"
    cold "dirsize" "$dirsize" --levels 1 "$mnt/small"
    cold "dirsize --threads 2" "$dirsize" --threads 2 --levels 1 "$mnt/small"
    cold "dirsize --threads 8" "$dirsize" --threads 8 --levels 1 "$mnt/small"
    command -v gdu >/dev/null && cold "gdu -n -p -c" gdu -n -p -c "$mnt/small"
    cold "du -s" du -s --apparent-size -B1 "$mnt/small"
    command -v ncdu >/dev/null && cold "ncdu -0 -o" ncdu -0 -o /dev/null "$mnt/small"
  done
fi
