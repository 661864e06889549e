# Sourced by test.sh and run.sh: the compiler cache, where there is one, so
# that the second build of a tree is cheap, and so that both scripts
# configure the same compile command (a different one rebuilds everything).
# Sets cache_flags for cmake's configure step.
cache_flags=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # A clone in another folder hits the cache too, debug information or not.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  cache_flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
