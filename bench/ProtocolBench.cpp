#include <benchmark/benchmark.h>

#include <string>

#include "BeaconProtocol.h"
#include "DateTime.h"

namespace {

TPositionState WorkedExample(TDateTime lastFix) {
  TPositionState s;
  s.PValid = true;
  s.PLastRecTime = lastFix;
  s.PTime = "123519";
  s.HLon = "E";
  s.PLon = "8.35446";
  s.HLat = "N";
  s.PLat = "49.03161";
  s.Speed = "0";
  s.NumSats = 7;
  s.Height = "139.0";
  s.Hdop = "1.2";
  return s;
}

void BM_BuildStatusLine(benchmark::State& state) {
  const TDateTime now = EncodeDateTime({2026, 12, 16, 14, 5, 9, 0});
  const TPositionState position = WorkedExample(now - 4.0 / kSecondsPerDay);
  for (auto _ : state) benchmark::DoNotOptimize(BuildStatusLine(position, now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildStatusLine);

void BM_BuildSimulatedStatusLine(benchmark::State& state) {
  const TDateTime now = EncodeDateTime({2026, 12, 16, 14, 5, 9, 0});
  for (auto _ : state)
    benchmark::DoNotOptimize(BuildSimulatedStatusLine(now, SimulatedFixTailText));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSimulatedStatusLine);

}  // namespace
