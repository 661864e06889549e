/*
 * Times PosiviewPresentation::ParseLine together with the View call after it, once for a status
 * line in both position formats and once for a relayed sentence. Each benchmark keeps a single
 * view for its whole run, so the iterations after the first work on an object that has already
 * parsed the same line.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "display/PosiviewPresentation.h"

using namespace posiview;

namespace {

// range(0): 1 decimal degrees, 0 degrees-minutes-seconds.
void BM_ParseLine(benchmark::State& state) {
  const std::string line = "200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42";
  PosiviewPresentation view;
  // The format is set before the loop, so the switch itself is not timed.
  view.ShowDecimal = static_cast<std::uint8_t>(state.range(0));
  for (auto _ : state) {
    view.ParseLine(line);
    benchmark::DoNotOptimize(view.View());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
  state.SetLabel(state.range(0) != 0 ? "decimal" : "deg-min-sec");
}
BENCHMARK(BM_ParseLine)->ArgName("decimal")->Arg(1)->Arg(0);

// Greetings and relayed sentences take the placeholder path.
void BM_ParseLinePlaceholder(benchmark::State& state) {
  const std::string line = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
  PosiviewPresentation view;
  for (auto _ : state) {
    view.ParseLine(line);
    benchmark::DoNotOptimize(view.View());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLinePlaceholder);

}  // namespace
