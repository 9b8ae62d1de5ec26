# The benchmark's trees, for scripts/bench.sh and scripts/readahead-bench.sh
# (sourced): where they go and how each is made, so that both time the same
# trees. Each is built once and reused while the generator's stamp matches.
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
