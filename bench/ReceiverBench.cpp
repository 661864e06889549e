#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "NmeaStream.h"
#include "beacon/receiver/Receiver.h"

using namespace common;
using namespace posicast;

namespace {

const std::string& Stream() {
  static const std::string stream = NmeaStream(1 << 20);
  return stream;
}

long SentenceCount(const std::string& stream) {
  return std::count(stream.begin(), stream.end(), '$');
}

// The stream cut into batches of range(0) bytes, as successive polling ticks
// would hand it over; range(1) selects raw mode (relay) over decoding.
void BM_ProcessInput(benchmark::State& state) {
  const std::string& stream = Stream();
  const auto batch = static_cast<std::size_t>(state.range(0));
  NmeaReceiver gps;
  const bool raw = state.range(1) != 0;
  gps.SetRawMode(raw);
  // The beacon's handlers are cheap next to the decoder; count so the relay stays live.
  struct Relay final : ReceiverEvents {
    void SentenceRelayed(const std::string& s) override { Relayed += s.size(); }
    std::size_t Relayed = 0;
  } relay;
  gps.AddEvents(relay);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < stream.size(); pos += batch)
      gps.ProcessInput(stream.data() + pos, std::min(batch, stream.size() - pos));
  }
  benchmark::DoNotOptimize(relay.Relayed);
  const long sentences = SentenceCount(stream);
  state.SetBytesProcessed(state.iterations() * static_cast<long>(stream.size()));
  state.SetItemsProcessed(state.iterations() * sentences);
  state.counters["sentence_time"] = benchmark::Counter(
      static_cast<double>(sentences),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(raw ? "raw" : "decode");
}
BENCHMARK(BM_ProcessInput)
    ->ArgNames({"batch", "raw"})
    ->ArgsProduct({{16, 128, 2048, 8192, 65536}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One sentence of each decoded kind, without the framing around it.
void BM_DecodeSentence(benchmark::State& state) {
  static const char* const kSentences[] = {
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r",
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r",
      "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r",
  };
  const std::string sentence = kSentences[state.range(0)];
  NmeaReceiver gps;
  for (auto _ : state) {
    gps.DecodeSentence(sentence);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long>(sentence.size()));
  state.SetLabel(sentence.substr(1, 5));
}
BENCHMARK(BM_DecodeSentence)->DenseRange(0, 2);

}  // namespace
