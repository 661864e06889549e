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

source scripts/compiler-cache.sh
flags+=("${cache_flags[@]}")

# On: a build that ./run.sh configured first has them off.
cmake -S . -B "$build" -G Ninja -DPOSICAST_TESTS=ON -DPOSICAST_MANPAGES=ON "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
