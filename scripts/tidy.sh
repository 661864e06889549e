#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the production code's
# .cpp files and the headers beside them; fails on any finding.
# usage: scripts/tidy.sh [build folder, default build]
# Only the compile database is needed: the folder is configured if it has none.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -G Ninja >/dev/null

tidy=clang-tidy-14
command -v "$tidy" >/dev/null || tidy=clang-tidy
runner=run-clang-tidy-14
command -v "$runner" >/dev/null || runner=run-clang-tidy

folders='(beacon|common|display|interfaces|platform|tools)'
# -Wno-unknown-warning-option: a GCC build's database carries GCC-only flags.
"$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$build" -j 2 -quiet \
  -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/$folders/(.*/)?[^/]*\.cpp\$"
