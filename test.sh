#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize, the same in an
# AddressSanitizer + UndefinedBehaviorSanitizer build of its own.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags=(-DPOSICAST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
fi

# A compiler cache, where there is one, makes the second build of a tree cheap.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # A clone in another folder hits the cache too, debug information or not.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# On: a build that ./run.sh configured first has them off.
cmake -S . -B "$build" -G Ninja -DPOSICAST_TESTS=ON -DPOSICAST_MANPAGES=ON "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
