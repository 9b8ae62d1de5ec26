#!/usr/bin/env bash
# The window while it sizes a slow tree: the largest lateness of a 10 ms
# timer of the window's thread during a run and the time from Escape to
# the run's end (foldwise-windowbench --responsive, offscreen, View > Tree
# shown), first on a tree whose every directory read is slowed by 50 ms
# (the read hook), then, where it runs as root and can make a loop device
# and a block-I/O cgroup, on an ext4 image read through a limit of 4,000
# and of 300 reads a second, each run after a remount (cold); otherwise it
# says why those figures are left out.
#
#   scripts/window-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench)
# FOLDWISE_BENCH_RUNS rounds per tree (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-3}
bench_dir=${FOLDWISE_BENCH_DIR:-/tmp/foldwise-bench}
mkdir -p "$bench_dir"

scripts/setup-debian.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target dirsize foldwise-gentree foldwise-windowbench >/dev/null
dirsize=$PWD/build-bench/cli/dirsize
bin=$PWD/build-bench/bench

slow=$bench_dir/window-slow
[ -f "$slow/.complete" ] || "$bin/foldwise-gentree" "$slow" --files 20000 --dirs 2000 >/dev/null

echo "== the slowed search: every directory read takes 50 ms more ($slow: 20,000 files, 2,000 directories)"
LC_ALL=C "$bin/foldwise-windowbench" --runs "$runs" --responsive --read-delay 50 "$dirsize" "$slow" 1

echo
echo "== a throttled block device: an ext4 image on a loop device, reads limited by a cgroup, cold"
image=$bench_dir/window-slow.img
mnt=$bench_dir/window-mnt
loop=""
group=""
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  [ -n "$group" ] && rmdir "$group" 2>/dev/null
  true
}
trap cleanup EXIT
why=""
if [ "$(id -u)" -ne 0 ]; then
  why="not root: no loop device or cgroup limit"
elif ! { [ -f "$image.complete" ] || { rm -f "$image" && truncate -s 1G "$image" &&
          mkfs.ext4 -q -N 100000 -F "$image" && mkdir -p "$mnt" && mount -o loop "$image" "$mnt" &&
          "$bin/foldwise-gentree" "$mnt/tree" --files 20000 --dirs 2000 >/dev/null && umount "$mnt" &&
          touch "$image.complete"; }; } 2>/dev/null; then
  why="cannot make or mount a loop-device image here"
elif ! loop=$(losetup -f --show -r "$image" 2>/dev/null); then
  why="no free loop device"
  loop=""
else
  device=$(cat "/sys/block/$(basename "$loop")/dev")
  # cgroup v2 (io.max) where it is the unified hierarchy, else v1's blkio.
  if [ -f /sys/fs/cgroup/cgroup.controllers ] && grep -qw io /sys/fs/cgroup/cgroup.controllers; then
    group=/sys/fs/cgroup/foldwise-window-bench
    mkdir -p "$group" 2>/dev/null && limit() { echo "$device riops=$1" >"$group/io.max"; } ||
      why="cannot make an io cgroup"
  elif [ -d /sys/fs/cgroup/blkio ]; then
    group=/sys/fs/cgroup/blkio/foldwise-window-bench
    mkdir -p "$group" 2>/dev/null && limit() { echo "$device $1" >"$group/blkio.throttle.read_iops_device"; } ||
      why="cannot make a blkio cgroup"
  else
    why="no io or blkio cgroup controller"
  fi
fi
if [ -n "$why" ]; then
  echo "left out: $why"
  exit 0
fi
mkdir -p "$mnt"
mount -o ro "$loop" "$mnt"
for iops in 4000 300; do
  limit "$iops"
  echo "-- $iops reads a second"
  # In the cgroup; a remount before each run, so that its reads are cold.
  FOLDWISE_BENCH_REMOUNT="umount $mnt && mount -o ro $loop $mnt" LC_ALL=C sh -c \
    'echo $$ >"$0/cgroup.procs" && shift && exec "$@"' "$group" _ \
    "$bin/foldwise-windowbench" --runs "$runs" --responsive "$dirsize" "$mnt/tree" 1
done
