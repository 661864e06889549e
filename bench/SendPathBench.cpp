// The whole road of the receiver's bytes to ten real clients: the receive
// path, the broadcaster and the connection server of the headless beacon on
// its Asio sockets, each client a loopback TCP connection that reads. Heap
// allocations are counted (CountingAllocator.h) and reported per sentence.
#include <sys/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "NmeaStream.h"
#include "beacon/mainport/BeaconService.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/SystemClock.h"
#include "platform/AsioSockets.h"
#include "platform/AsioTimer.h"
#include "platform/TermiosSerialDevice.h"

using namespace common;
using namespace platform;
using namespace posicast;

namespace {

// The beacon without a receiver device: bytes are handed to its receive
// path as the device would deliver them.
struct BeaconOnLoopback {
  BeaconOnLoopback()
      : ReceiverLink(std::make_unique<TermiosSerialDevice>(), std::make_unique<AsioTimer>(Io),
                     SystemClock()),
        BeaconTimer(Io),
        Service(ReceiverLink, Listener, BeaconTimer, SystemClock(), View) {
    Service.Server().Listen("127.0.0.1", "0");
  }

  asio::io_context Io;
  SerialPoller ReceiverLink;
  AsioListeningSocket Listener{Io};
  AsioTimer BeaconTimer;
  NoBeaconView View;
  BeaconService Service;
};

class ReadingClients {
 public:
  ReadingClients(BeaconOnLoopback& beacon, int count) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(beacon.Listener.LocalPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      Fds_.push_back(fd);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (beacon.Service.ActiveConnections() < count && std::chrono::steady_clock::now() < end) {
      beacon.Io.restart();
      beacon.Io.run_for(std::chrono::milliseconds(5));
    }
    Drain();
  }
  ~ReadingClients() {
    for (const int fd : Fds_) ::close(fd);
  }
  // Reads everything that waits, as a client's event loop would.
  std::size_t Drain() {
    std::size_t total = 0;
    char buffer[65536];
    for (const int fd : Fds_) {
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        total += static_cast<std::size_t>(n);
    }
    return total;
  }

 private:
  std::vector<int> Fds_;
};

// range(0): bytes per read, as the device hands them over (48: a tick of a
// 4800 bit/s line; 5: a chunk of a line woken per chunk); range(1): raw
// mode (relay) or status mode (a status line after each read).
void BM_ReceiverToTenClients(benchmark::State& state) {
  const std::string stream = NmeaStream(64 * 1024);
  const auto batch = static_cast<std::size_t>(state.range(0));
  BeaconOnLoopback beacon;
  beacon.ReceiverLink.Receiver().SetRawMode(state.range(1) != 0);
  ReadingClients clients(beacon, 10);
  if (beacon.Service.ActiveConnections() != 10) {
    state.SkipWithError("the clients did not connect");
    return;
  }
  NmeaReceiver& receiver = beacon.ReceiverLink.Receiver();
  std::size_t received = 0;
  std::size_t counted = 0;
  // Each read is a tick of a timer of the beacon's event loop, as in the
  // program: between reads the loop completes the waits that a read
  // cancelled, and Asio reuses their memory.
  AsioTimer ticks(beacon.Io);
  std::size_t pos = 0;
  ticks.OnTimer = [&] {
    const std::size_t before = AllocationCount();
    receiver.ProcessInput(stream.data() + pos, std::min(batch, stream.size() - pos));
    counted += AllocationCount() - before;
    // Clients read as they go, so no send ever has to wait.
    if (pos % 2048 < batch) received += clients.Drain();
    pos += batch;
    if (pos < stream.size()) return;
    ticks.Stop();
    beacon.Io.stop();
  };
  // One run of the loop for the whole stream: Asio keeps the memory it
  // recycles with the running loop.
  auto feed = [&] {
    pos = 0;
    ticks.Start(0);
    beacon.Io.restart();
    beacon.Io.run();
    received += clients.Drain();
  };
  // One pass first, so that every buffer has grown to its working size.
  feed();
  counted = 0;
  received = 0;

  const auto sentences = static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '$'));
  for (auto _ : state) feed();
  benchmark::DoNotOptimize(received);
  const double total = static_cast<double>(sentences) * static_cast<double>(state.iterations());
  state.counters["allocs/sentence"] = static_cast<double>(counted) / total;
  state.counters["sentences/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["time/sentence"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes to clients/sentence"] = static_cast<double>(received) / total;
}
BENCHMARK(BM_ReceiverToTenClients)
    ->ArgNames({"batch", "raw"})
    ->Args({48, 0})
    ->Args({48, 1})
    ->Args({5, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
