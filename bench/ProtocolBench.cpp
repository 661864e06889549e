/*
 * Times the building of status lines, from a filled-in position and from a simulated fix. The
 * inputs and the times are fixed before each loop, so all iterations of a run do the same work,
 * and DoNotOptimize keeps the otherwise unused result from being dropped.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "beacon/mainport/BeaconProtocol.h"
#include "common/DateTime.h"

using namespace interfaces;
using namespace common;
using namespace posicast;

namespace {

PositionState WorkedExample(SteadyTime lastFix) {
  // Designated initializers must follow the order in which PositionState declares its fields;
  // reordering them there breaks this code.
  return PositionState{.PTime = "123519",
                       .PLat = "49.03161",
                       .HLat = "N",
                       .PLon = "8.35446",
                       .HLon = "E",
                       .PValid = true,
                       .NumSats = 7,
                       .Hdop = "1.2",
                       .Height = "139.0",
                       .Speed = "0",
                       .PLastRecTime = lastFix};
}

void BM_BuildStatusLine(benchmark::State& state) {
  // The clock is read once: the fix stays four seconds old however long the loop runs, and the
  // cost of reading the clock is left out.
  const SteadyTime now = std::chrono::steady_clock::now();
  const PositionState position = WorkedExample(now - std::chrono::seconds(4));
  for (auto _ : state) benchmark::DoNotOptimize(BuildStatusLine(position, now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildStatusLine);

void BM_BuildSimulatedStatusLine(benchmark::State& state) {
  const LocalTime now = LocalTimeOf({2026, 12, 16, 14, 5, 9, 0});
  for (auto _ : state)
    benchmark::DoNotOptimize(BuildSimulatedStatusLine(now, kSimulatedFixTailText));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSimulatedStatusLine);

}  // namespace
