# The benchmark's trees, for the bench scripts (sourced): where they go and
# how each is made, so that all time the same trees, and the ratios of runs
# that take turns. Each is built once and reused while the generator's stamp matches.
#
# FOLDWISE_BENCH_DIR  where the trees go (default /tmp/foldwise-bench)
bench_dir=${FOLDWISE_BENCH_DIR:-/tmp/foldwise-bench}
tree=$bench_dir/tree      # 200,000 files in 4,000 directories
deep=$bench_dir/deep      # a chain of 2,000 directories
dirs=$bench_dir/dirs      # 100,000 directories, 1 file each
small=$bench_dir/small    # 50,000 directories, 2 files each
linked=$bench_dir/linked  # the wide tree twice, every file a hard link of the other

# make_trees GENTREE NAME...: makes the trees NAME (tree, deep, dirs, small,
# linked) with the generator GENTREE, printing what it prints.
make_trees() {
  local gentree=$1 name
  shift
  for name in "$@"; do
    case $name in
      tree) "$gentree" "$tree" ;;
      deep) "$gentree" "$deep" --deep 2000 ;;
      dirs) "$gentree" "$dirs" --files 100000 --dirs 100000 ;;
      small) "$gentree" "$small" --files 100000 --dirs 50000 ;;
      linked)
        if [ ! -f "$linked/.complete" ]; then
          rm -rf "$linked"
          "$gentree" "$linked/a" >/dev/null
          cp -al "$linked/a" "$linked/b"
          touch "$linked/.complete"
        fi
        ;;
      *) echo "make_trees: no tree $name" >&2; return 2 ;;
    esac
  done
}

# pair_ratios OUTPUT: from foldwise-measure's output, the ratio of each
# command's wall time to the first command's, run by run (the runs take
# turns), as min, median and max.
pair_ratios() {
  awk 'BEGIN { c = 0 } / runs ms:/ { label = $0; sub(/ +runs ms:.*/, "", label); sub(/.* runs ms:/, ""); sub(/ peak KiB:.*/, "");
                     n = split($0, t, " "); for (i = 1; i <= n; i++) ms[c, i] = t[i]; name[c] = label; runs = n; c++ }
       END { for (k = 1; k < c; k++) {
               for (i = 1; i <= runs; i++) {
                 v = ms[k, i] / ms[0, i]
                 for (j = i; j > 1 && r[j - 1] > v; j--) r[j] = r[j - 1]
                 r[j] = v
               }
               printf "%s / %s, pair by pair: min %.3f  median %.3f  max %.3f  (%d pairs)\n", name[k], name[0],
                      r[1], (runs % 2 ? r[(runs + 1) / 2] : (r[runs / 2] + r[runs / 2 + 1]) / 2), r[runs], runs
             } }' <<<"$1"
}
