#include "beacon/hosts/AsioHeadlessBeacon.h"

#include <csignal>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/ConfigLocation.h"
#include "common/ErrorReport.h"

namespace posicast {

namespace {

// A fixed threshold keeps the send queues of clients that read slowly
// (64 KiB and more) in mappings of their own, which go back to the system
// once released; the default threshold rises after the first such release
// and keeps the memory in the heap for ever.
void GiveLargeQueuesBackToTheSystem() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
}

}  // namespace

AsioHeadlessBeacon::AsioHeadlessBeacon(asio::io_context& io, const interfaces::Clock& clock)
    : Io_(io), StopSignals_(io, SIGINT, SIGTERM, SIGHUP), Loop_(io), Parts_(Loop_, clock, View_) {
  StopSignals_.async_wait([this](const asio::error_code& error, int) {
    if (!error) Shutdown();
  });
}

AsioHeadlessBeacon::~AsioHeadlessBeacon() {
  Shutdown();
}

void AsioHeadlessBeacon::Start(const std::vector<std::string>& args,
                               const common::ProgramLocations& locations) {
  // No labels here: with no client and no debug log, and in raw mode, the
  // status timer has nothing to do and the service need not wake for it.
  Parts_.Service().SetLabelsShown(false);
  Parts_.Start(args, locations);
}

void AsioHeadlessBeacon::Shutdown() {
  asio::error_code ignored;
  StopSignals_.cancel(ignored);
  Parts_.Stop();
  Io_.stop();
}

int RunAsioHeadlessBeacon(const std::vector<std::string>& args,
                          const common::ProgramLocations& locations) {
  GiveLargeQueuesBackToTheSystem();
  common::SetApplicationTitle("Posicast");
  // One thread runs everything, and nothing is posted from another (names
  // are resolved synchronously): the loop need not lock.
  asio::io_context io(ASIO_CONCURRENCY_HINT_UNSAFE);
  AsioHeadlessBeacon beacon(io);
  try {
    beacon.Start(args, locations);
  } catch (const std::exception& e) {
    // A service that cannot serve must say so and fail, not run on idle.
    common::ReportError(e.what());
    return 1;
  }
  io.run();
  return 0;
}

}  // namespace posicast
