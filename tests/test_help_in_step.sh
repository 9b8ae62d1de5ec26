#!/usr/bin/env bash
# bash test_help_in_step.sh DIRSIZE MANUAL_PAGE COMPLETION_FOLDER: the manual
# page and the bash, zsh and fish completions name every option that
# `dirsize --help` lists and no other; the page renders without a warning
# and without the argument parser's wording; the zsh file parses and the
# fish completions offer what they should.
set -u
dirsize=$1 page=$2 completions=$(realpath "$3")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
same() {  # same WHAT EXPECTED GOT
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# The options of --help: "  -x,--long ..." and "  --long ..." at the start
# of a line of its options.
help=$("$dirsize" --help) || fail "dirsize --help failed"
options=$(sed -n '/^Options:/,/^[^ ]/p' <<<"$help" | grep -oE '^  (-[a-z],)?--[a-z-]+' |
  tr ',' '\n' | sed 's/^ *//' | sort -u | paste -sd' ')
[ -n "$options" ] || fail "no options found in --help"

# The page's options: the option names of its .TP entries under OPTIONS.
listed=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -v '^\.TP\|^--' |
  grep -oE '\\fB(\\-)+[a-z\\-]+\\fR' | sed 's/\\fB//; s/\\fR//; s/\\-/-/g' | sort -u | paste -sd' ')
same "the manual page's options" "$options" "$listed"

bash_options=$(sed -n '/local options="/,/"$/p' "$completions/dirsize" | sed 's/.*options="//; s/"$//' |
  tr ' ' '\n' | grep -E '^-' | sort -u | paste -sd' ')
same "the bash completion's options" "$options" "$bash_options"
# Each of its specs: an exclusion list in parentheses, * for a repeatable
# one, then the option or {the,options} before its description.
zsh_options=$(perl -ne "print \"\$2\\n\" if /^\\s+['\"](\\([^)]*\\)'?)?\\*?(\\{[^}]*\\}|--?[a-z][a-z-]*)/" "$completions/_dirsize" |
  tr -d "{}'" | tr ',' '\n' | sort -u | paste -sd' ')
same "the zsh completion's options" "$options" "$zsh_options"
fish_options=$( (grep -oE ' -s [a-z]' "$completions/dirsize.fish" | sed 's/ -s /-/'
  grep -oE ' -l [a-z-]+' "$completions/dirsize.fish" | sed 's/ -l /--/') | sort -u | paste -sd' ')
same "the fish completion's options" "$options" "$fish_options"

# The page renders cleanly, with its date and version filled in.
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
same "groff's warnings" "" "$warnings"
grep -qE '@[A-Z_]+@' "$page" && fail "the page has a placeholder left: $(grep -E '@[A-Z_]+@' "$page")"
text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')
for leftover in Positionals REQUIRED Excludes: TEXT=; do
  grep -q -- "$leftover" <<<"$text" && fail "the page shows the parser's \"$leftover\""
done

if command -v zsh >/dev/null; then
  zsh -n "$completions/_dirsize" || fail "the zsh completion does not parse"
else
  fail "zsh is not installed (scripts/setup-debian.sh installs it)"
fi
if command -v fish >/dev/null; then
  fixture=$(mktemp -d)
  trap 'rm -rf "$fixture"' EXIT
  mkdir -p "$fixture/old dir" "$fixture/other"
  touch "$fixture/old.txt"
  offered() { (cd "$fixture" && fish -c "source '$completions/dirsize.fish'; complete -C '$1'" | cut -f1 | paste -sd' '); }
  same "fish: --sort" "files name size" "$(offered 'dirsize --sort ')"
  same "fish: --format=" "--format=json" "$(offered 'dirsize --format=j')"
  same "fish: --types" "hidden,system" "$(offered 'dirsize --types hidden,s')"
  same "fish: --compare" "old dir/ old.txt" "$(offered 'dirsize --compare ol')"
  same "fish: the directory" "other/" "$(offered 'dirsize --quiet ot')"
  same "fish: --one" "--one-file-system" "$(offered 'dirsize --one')"
else
  fail "fish is not installed (scripts/setup-debian.sh installs it)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the manual page and the completions are in step with --help"
