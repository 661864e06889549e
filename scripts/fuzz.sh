#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (the fuzz preset) and runs each
# for a fixed time on its kept corpus; fails on the first finding.
# usage: scripts/fuzz.sh [seconds per harness, default 20] [harness=seconds ...]
# e.g. scripts/fuzz.sh 20 gpsd_json=150: the ports that face the network get
# the time a finding there has taken (a JSON crash took 2.5 minutes).
# New inputs go to build-fuzz/corpus/<harness>; fuzz/corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

default_seconds=${1:-20}
shift || true
declare -A own_seconds=()
for pair in "$@"; do own_seconds[${pair%%=*}]=${pair#*=}; done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  seconds=${own_seconds[$name]:-$default_seconds}
  mkdir -p "build-fuzz/corpus/$name"
  echo "fuzz_$name: $seconds s"
  # The first folder takes what the run finds; a crash's input lands in build-fuzz.
  log="build-fuzz/fuzz_$name.log"
  if ! "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/fuzz_$name-" "build-fuzz/corpus/$name" "$corpus" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "fuzz_$name failed; input and log in build-fuzz/" >&2
    exit 1
  fi
  grep '^stat::number_of_executed_units' "$log" || true
done
