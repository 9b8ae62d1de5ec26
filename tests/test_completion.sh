#!/usr/bin/env bash
# bash test_completion.sh COMPLETION_FILE: completes a table of dirsize
# command lines, as bash splits them into words, in a small fixture folder
# and compares what is offered.
set -u
source "$1"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
cd "$fixture" || exit 1
mkdir -p "old dir" other
touch old.txt

failures=0
check() {  # check EXPECTED WORD... (the last word is the one being completed)
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _dirsize
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: [$*] gave [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

check "--descending --disk-usage" dirsize --d
check "-x" dirsize -x
check "--one-file-system" dirsize --one
check "files name size" dirsize --sort ""
check "files" dirsize --sort = f
check "json text tsv" dirsize --format =
check "tsv" dirsize --format = t --levels 2 --format ts
check "hidden,system" dirsize --types hidden,s
check "hidden,normal,archive hidden,normal,readonly hidden,normal,system hidden,normal,volumeid" \
  dirsize --types = hidden,normal,
check "" dirsize --levels ""
check "" dirsize --threads = ""
check "" dirsize --specs ""
check "old dir old.txt" dirsize --compare old
check "old dir old.txt" dirsize --import = old
check "old dir old.txt" dirsize --levels 2 --export old
check "--export" dirsize --exp
check "--top" dirsize --to
check "--by-type" dirsize --by
check "--newer-than" dirsize --ne
check "--exclude --exclude-caches --exclude-from" dirsize --excl
check "" dirsize --exclude ""
check "old dir old.txt" dirsize --exclude-from old
check "" dirsize --top ""
check "--history --history-clear --history-incomplete --history-keep --history-list" dirsize --hist
check "--since-last" dirsize --si
check "" dirsize --history --history-keep ""
check "" dirsize --older-than = ""
check "old dir" dirsize --quiet old
check "other" dirsize --levels 3 ot
check "old dir other" dirsize ""

[ "$failures" -eq 0 ] || exit 1
echo "all completions as expected"
