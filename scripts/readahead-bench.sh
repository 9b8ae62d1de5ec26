#!/usr/bin/env bash
# Times the read-ahead of dirsize, warm, against a plain parallel walk
# (bench/walkfloor.cpp, the floor: openat, getdents64 and fstatat only) and
# gdu, in interleaved runs, and prints the ratios by which it is judged:
#   a. default dirsize / the floor on the wide tree, the many-directory
#      tree and /usr (with gdu beside them);
#   b. --threads 2 / --threads 1 on those trees and on a chain of 2,000
#      directories;
#   c. the spread (max / min) of --threads 4 over 30 runs on the wide tree,
#      with 8 and 16 threads beside it;
#   d. the share of CPU spent spinning, yielding and in futexes, from perf
#      samples of the default on the many-directory tree, and the context
#      switches, system calls of the sort and CPU time per run from perf stat;
#   e. levels 10 / levels 1 on the many-directory tree;
# with the machine's load before and after. The trees are those of
# scripts/bench.sh (built once, reused).
#
#   scripts/readahead-bench.sh
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench)
# FOLDWISE_BENCH_RUNS runs per command (default 11)
# FOLDWISE_DIRSIZE    the dirsize to time (default: built here, in Release);
#                     perf then samples it too (its inlined functions are
#                     told apart when it has debugging information)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FOLDWISE_BENCH_RUNS:-11}
. scripts/bench-trees.sh
cpus=$(nproc)

load() { echo "load: $(uptime | sed 's/.*load average/load average/') ($cpus processors)"; }
echo "== machine"
load

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$cpus" --target dirsize foldwise-gentree foldwise-measure foldwise-walkfloor >/dev/null
bin=$PWD/build-bench/bench
dirsize=${FOLDWISE_DIRSIZE:-$PWD/build-bench/cli/dirsize}
perf_dirsize=$dirsize
if [ -z "${FOLDWISE_DIRSIZE:-}" ] && command -v perf >/dev/null; then
  # The same code with debugging information, so that perf can tell the
  # functions inlined into others apart.
  cmake -S . -B build-bench-g -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench-g -j "$cpus" --target dirsize >/dev/null
  perf_dirsize=$PWD/build-bench-g/cli/dirsize
fi
floor=$bin/foldwise-walkfloor
measure=$bin/foldwise-measure
echo "dirsize: $dirsize"

make_trees "$bin/foldwise-gentree" tree small deep >/dev/null
# Warm the cache so that every command below reads metadata from memory.
find "$tree" "$small" "$deep" /usr >/dev/null 2>&1 || true
"$floor" "$tree" >/dev/null; "$floor" "$small" >/dev/null; "$floor" /usr >/dev/null || true

# The floor counts the regular files whose names do not start with a dot
# in every directory, hidden ones too; dirsize's default leaves out hidden
# directories, so on /usr the two may differ a little.
echo
echo "== totals (dirsize --levels 0 | the floor)"
for t in "$tree" "$small" /usr; do
  echo "$t: $("$dirsize" --levels 0 "$t" | tail -n 1) | $("$floor" "$t" | head -n 1)"
done

echo
echo "== a. default dirsize against the floor (16 threads$([ "$cpus" != 16 ] && echo ", $cpus threads") and gdu, $runs runs each"
echo "   (time x: ratio to the floor at 16 threads; dirsize's is the one bounded at 1.3)"
for t in "$tree" "$small" /usr; do
  echo "-- $t"
  args=("floor 16" "$floor" --threads 16 "$t" ::)
  [ "$cpus" != 16 ] && args+=("floor $cpus" "$floor" --threads "$cpus" "$t" ::)
  args+=("dirsize" "$dirsize" --levels 1 "$t")
  command -v gdu >/dev/null && args+=(:: "gdu -n -p -c" gdu -n -p -c "$t")
  "$measure" --runs "$runs" "${args[@]}" || echo "(some runs failed)"
done

echo
echo "== b. --threads 2 against --threads 1, $runs runs each (time x: t2/t1, bounded at 1)"
for t in "$tree" "$small" /usr "$deep"; do
  echo "-- $t"
  "$measure" --runs "$runs" \
    "--threads 1" "$dirsize" --threads 1 --levels 1 "$t" :: \
    "--threads 2" "$dirsize" --threads 2 --levels 1 "$t" || echo "(some runs failed)"
done

echo
echo "== c. --threads 4 on $tree: 30 runs in a row (max/min bounded at 1.5)"
"$measure" --runs 30 "--threads 4" "$dirsize" --threads 4 --levels 1 "$tree" || echo "(some runs failed)"
echo "-- 4, 8 and 16 threads taking turns, 30 runs each"
"$measure" --runs 30 \
  "--threads 4" "$dirsize" --threads 4 --levels 1 "$tree" :: \
  "--threads 8" "$dirsize" --threads 8 --levels 1 "$tree" :: \
  "--threads 16" "$dirsize" --threads 16 --levels 1 "$tree" || echo "(some runs failed)"

echo
echo "== d. spinning: perf over the default on $small ($perf_dirsize)"
perf_runs=5
if ! command -v perf >/dev/null; then
  echo "perf is not installed: only the context switches of section a-c (wait4's) are counted"
elif ! perf stat -e task-clock true >/dev/null 2>&1; then
  echo "perf cannot count here (kernel.perf_event_paranoid = $(cat /proc/sys/kernel/perf_event_paranoid)," \
       "user $(id -un)): only the context switches of sections a-c (wait4's) are counted"
else
  spin_py=$(cat <<'EOF'
binary = sys.argv[1]
samples = []  # per sample: its frames, leaf first, as (ip, symbol, dso)
for line in sys.stdin:
    if not line.strip():
        continue
    if not line[0].isspace():
        samples.append([])
        continue
    m = re.match(r"\s*([0-9a-f]+) (.*) \((.*)\)$", line.rstrip("\n"))
    if m and samples:
        samples[-1].append((m.group(1), m.group(2), m.group(3)))
samples = [s for s in samples if s]
# The functions (inlined ones too) at every sampled address in the program.
leaf_ips = sorted({s[0][0] for s in samples if s[0][2] == binary})
inline = {}
if leaf_ips:
    out = subprocess.run(["addr2line", "-f", "-i", "-C", "-a", "-e", binary] + ["0x" + ip for ip in leaf_ips],
                         capture_output=True, text=True).stdout.splitlines()
    ip = None
    for row in out:
        if row.startswith("0x"):
            ip = format(int(row, 16), "x"); inline[ip] = []
        elif ip is not None and not row.startswith("/") and not row.startswith("??:"):
            inline[ip].append(row)
# Its own watch loops too: the lock's (TLock::Wait) before it sleeps.
spin_re = re.compile(r"spin|relax|pause|TLock::Wait", re.I)
kernel = "[kernel.kallsyms]"
yield_re = re.compile(r"sched_yield")
futex_re = re.compile(r"futex|pthread_mutex|lll_lock|pthread_cond|__new_sem|sem_wait")
counts = {"spin": 0, "kspin": 0, "yield": 0, "futex": 0}
spin_funcs = {}
def bare(name):  # a function name without its template and call arguments
    out, depth = "", 0
    for c in name:
        depth += c in "<("
        if depth == 0:
            out += c
        depth -= c in ">)"
    return out
for s in samples:
    names = [f[1] for f in s]
    if any(yield_re.search(n) for n in names):
        counts["yield"] += 1
    elif any(futex_re.search(n) for n in names):
        counts["futex"] += 1
    else:
        ip, sym, dso = s[0]
        funcs = (inline.get(ip) if dso == binary else None) or [sym]
        hit = [f for f in funcs if spin_re.search(bare(f))]
        if hit and dso == kernel:
            counts["kspin"] += 1
        elif hit:
            counts["spin"] += 1
            spin_funcs[hit[0]] = spin_funcs.get(hit[0], 0) + 1
total = len(samples)
pct = lambda n: 100.0 * n / total if total else 0.0
spin, kspin, yielding, futex = counts["spin"], counts["kspin"], counts["yield"], counts["futex"]
print(f"samples: {total} (all its threads, user and kernel)")
print(f"its spin loops (pause, inlined or not):   {pct(spin):5.1f} %")
for f, n in sorted(spin_funcs.items(), key=lambda kv: -kv[1])[:5]:
    print(f"    {pct(n):5.1f} %  {f[:100]}")
print(f"sched_yield (the call and the kernel):    {pct(yielding):5.1f} %")
print(f"spinning (its spin loops + sched_yield):  {pct(spin + yielding):5.1f} %")
print(f"futex waits and wakes, mutexes:           {pct(futex):5.1f} %")
print(f"kernel spin locks (not under the above):  {pct(kspin):5.1f} %")
EOF
)
  data=$(mktemp /tmp/foldwise-perf.XXXXXX)
  trap 'rm -f "$data"' EXIT
  # perf samples of LABEL BINARY ARG...: the share of them in spin loops,
  # sched_yield, futexes and the kernel's spin locks. Kernel call chains
  # always unwind; the program's own frames need frame pointers, which the
  # build above keeps. Only the sampled instruction (the leaf) is looked up
  # for inlined spin loops.
  spin_share() {
    local label=$1 binary=$2; shift 2
    echo "-- $label: $perf_runs runs"
    perf record -q -F 2000 -g -o "$data" -- \
      sh -c 'n=$1; shift; for i in $(seq "$n"); do "$@" >/dev/null; done' sh "$perf_runs" "$binary" "$@" \
      2>/dev/null || { echo "(perf record failed)"; return; }
    # Every thread of the program: the workers are named read-ahead.
    perf script -i "$data" -F comm,ip,sym,dso --comm "$(basename "$binary" | cut -c1-15),read-ahead" 2>/dev/null |
      python3 -c '
import re, subprocess, sys
'"$spin_py"'
' "$binary"
  }
  spin_share "dirsize" "$perf_dirsize" --levels 1 "$small"
  echo "   (the share of its spinning is the one bounded at 3 %)"
  echo "-- dirsize: the symbols with the most samples (self)"
  perf report -i "$data" --stdio --no-children --comm dirsize,read-ahead --sort sym -g none 2>/dev/null |
    grep '%' | grep -v '^#' | head -n 12 | cut -c1-120 || true
  spin_share "the floor, for comparison" "$floor" "$small"
  echo "-- counted: perf stat over $perf_runs runs (means per run)"
  perf stat -r "$perf_runs" -e task-clock,context-switches,cpu-migrations \
    -e syscalls:sys_enter_sched_yield,syscalls:sys_enter_futex \
    "$dirsize" --levels 1 "$small" 2>&1 >/dev/null | grep -E 'task-clock|switches|migrations|syscalls|elapsed' ||
    perf stat -r "$perf_runs" -e task-clock,context-switches,cpu-migrations "$dirsize" --levels 1 "$small" 2>&1 \
      >/dev/null | grep -E 'task-clock|switches|migrations|elapsed'
  echo "-- counted: the floor, for comparison"
  perf stat -r "$perf_runs" -e task-clock,context-switches,cpu-migrations \
    -e syscalls:sys_enter_sched_yield,syscalls:sys_enter_futex \
    "$floor" "$small" 2>&1 >/dev/null | grep -E 'task-clock|switches|migrations|syscalls|elapsed' || true
fi

echo
echo "== e. levels 10 against levels 1 on $small, $runs runs each (time x bounded at 1.25)"
"$measure" --runs "$runs" \
  "--levels 1" "$dirsize" --levels 1 "$small" :: \
  "--levels 10" "$dirsize" --levels 10 "$small" || echo "(some runs failed)"

echo
echo "== machine"
load
