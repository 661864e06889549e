/*
 * Times SplitFields on two fixed lines of text, one split without merging and one with it. Both
 * benchmarks follow one pattern: the input, the comma set and the slot array are built before the
 * timed loop, the same split then runs in each iteration, and the totals are reported at the end.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "common/Utilities.h"

using namespace common;

namespace {

// The decoder's case: a GGA sentence as framed (CR kept), 16 slots, no merging.
void BM_SplitFieldsGga(benchmark::State& state) {
  const std::string sentence =
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
  const CharSet comma = MakeCharSet(",");
  // The sentence has 15 comma-separated parts, counting the empty one before "*47", so one slot is
  // spare.
  std::array<std::string, 16> fields;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SplitFields(sentence, fields, comma, false));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long>(sentence.size()));
}
BENCHMARK(BM_SplitFieldsGga);

// The display's case: a status line, 8 slots, merging.
void BM_SplitFieldsStatusLine(benchmark::State& state) {
  const std::string line = "200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42";
  const CharSet comma = MakeCharSet(",");
  // Nine parts meet eight slots here, so this input has more parts than the array can hold.
  std::array<std::string, 8> fields;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SplitFields(line, fields, comma, true));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_SplitFieldsStatusLine);

}  // namespace
