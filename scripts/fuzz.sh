#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) in
# build-fuzz/ and runs each for a given time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   default 60 seconds, every target
# Targets: fuzz_report (saved reports, text, tsv and json), fuzz_scan_export
# (scan exports, plain, gzip and zstd), fuzz_file_specs (the split of a
# file specifications text and the name matcher), fuzz_levels (the levels
# text). Each starts from seeds the tools make (build/cli/dirsize's reports
# and exports of a small tree, built first when missing) and from what
# earlier runs found, kept in build-fuzz/corpus/TARGET. An input that
# crashes a target is kept as build-fuzz/crashes/TARGET-crash-* and fails
# the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_report fuzz_scan_export fuzz_file_specs fuzz_levels)

scripts/setup-debian.sh
if [ ! -x build/cli/dirsize ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDWISE_WERROR=ON
  cmake --build build --target dirsize -j "$(nproc)"
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFOLDWISE_FUZZ=ON -DFOLDWISE_WERROR=ON
cmake --build build-fuzz -j "$(nproc)"

# Seeds: what dirsize writes for a small tree with a name of each awkward
# kind, in every format, and texts of the forms the window's boxes take.
seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_report,fuzz_scan_export,fuzz_file_specs,fuzz_levels}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/top/sub/deeper" "$tree/top/.hidden" "$tree/top/tab	and
line" "$tree/top/back\\slash" "$tree/top/$(printf 'not\377utf8')"
printf 'hello' >"$tree/top/a.txt"
printf 'some more bytes' >"$tree/top/sub/b.cpp"
printf 'x' >"$tree/top/sub/deeper/c"
printf 'yy' >"$tree/top/.hidden/.d.txt"
ln "$tree/top/a.txt" "$tree/top/sub/link.txt"
dirsize=build/cli/dirsize
n=0
for levels in 0 1 3; do
  for format in text tsv json; do
    "$dirsize" --quiet --levels "$levels" --format "$format" "$tree/top" \
      >"$seeds/fuzz_report/$format-$levels" || true
  done
  "$dirsize" --quiet --levels "$levels" --compare "$seeds/fuzz_report/text-$levels" "$tree/top" \
    >"$seeds/fuzz_report/compare-$levels" || true
done
for ending in json json.gz json.zst; do
  for block in 0 5; do
    n=$((n + 1))
    "$dirsize" --quiet --export "$tree/export.$ending" "$tree/top" >/dev/null || true
    { printf "\\x$(printf %02x "$block")"; cat "$tree/export.$ending"; } >"$seeds/fuzz_scan_export/$ending-$block"
  done
done
if command -v ncdu >/dev/null; then
  ncdu -q -o "$tree/ncdu.json" "$tree/top" 2>/dev/null &&
    { printf '\x00'; cat "$tree/ncdu.json"; } >"$seeds/fuzz_scan_export/ncdu" || true
fi
i=0
for spec in '*.*' '*' '*.txt;*.cpp' 'a?c;;*.TXT' "$(printf 'caf\303\251*;\303\237*')" '*.*;sub/x' '' ';'; do
  for name in a.txt B.CPP abc "$(printf 'CAF\303\211.txt')" "$(printf 'stra\303\237e')" .d.txt "$(printf 'bad\377')"; do
    i=$((i + 1))
    printf '%s\0%s' "$spec" "$name" >"$seeds/fuzz_file_specs/$i"
  done
done
i=0
for levels in 0 1 -1 ' 7' '+3' '$FF' '$FFFFFFFF' 2147483647 -2147483648 2147483648 '' x '1 ' '$'; do
  i=$((i + 1))
  printf '%s' "$levels" >"$seeds/fuzz_levels/$i"
done

status=0
mkdir -p build-fuzz/crashes build-fuzz/logs
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  log=build-fuzz/logs/$target.log
  mkdir -p "$corpus"
  echo "== $target: $seconds s (its progress in $log)"
  # An input that takes more than 25 seconds is a hang, kept as a crash is.
  if build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crashes/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
  else
    tail -n 80 "$log" >&2
    echo "fuzz.sh: $target crashed; the input is kept in build-fuzz/crashes/:" >&2
    for input in build-fuzz/crashes/"$target"-*; do
      [ -f "$input" ] || continue
      # Shown in the log too, as a CI run's folder may not be kept.
      echo "$input ($(stat -c %s "$input") bytes), base64:" >&2
      head -c 65536 "$input" | base64 >&2
    done
    status=1
  fi
done
exit $status
