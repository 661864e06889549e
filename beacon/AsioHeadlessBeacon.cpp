#include "AsioHeadlessBeacon.h"

#include <csignal>
#include <exception>

#include "AsioInputWatch.h"
#include "ConfigLocation.h"
#include "ErrorReport.h"

namespace posicast {

AsioHeadlessBeacon::AsioHeadlessBeacon(asio::io_context& io, const shared::IClock& clock)
    : Io_(io),
      StopSignals_(io, SIGINT, SIGTERM, SIGHUP),
      GpsDataIn_(
          shared::NewTermiosSerialDevice(Device_), std::make_unique<shared::AsioTimer>(io), clock,
          std::make_unique<shared::AsioInputWatch>(io, [this] { return Device_->Descriptor(); })),
      GpsDataOut_(io),
      tmBeaconTimer_(io) {
  UseDesignedSettings(GpsDataIn_);
  Service_ = std::make_unique<BeaconService>(GpsDataIn_, GpsDataOut_, tmBeaconTimer_, clock, View_);
  Service_->OnRecordWritten = [] { shared::ReportSuccess(); };
  Service_->OnRecordFailed = [](const std::string& text) { shared::ReportError(text); };
  StopSignals_.async_wait([this](const asio::error_code& error, int) {
    if (!error) Shutdown();
  });
}

AsioHeadlessBeacon::~AsioHeadlessBeacon() {
  Shutdown();
}

void AsioHeadlessBeacon::Start(const std::vector<std::string>& args, const std::string& exeDir) {
  Service_->FormCreate(args, exeDir);
  // In raw mode the status timer only refreshes the labels, and there are
  // none: a relaying service need not wake every 2 seconds.
  if (GpsDataIn_.Receiver().RawMode()) tmBeaconTimer_.Stop();
}

void AsioHeadlessBeacon::Shutdown() {
  asio::error_code ignored;
  StopSignals_.cancel(ignored);
  if (Service_) {
    shared::RunGuarded([this] { Service_->FormDestroy(); });
    // Remaining connections close with the connection server.
    Service_.reset();
  }
  GpsDataIn_.ClosePort();
  tmBeaconTimer_.Stop();
  Io_.stop();
}

int RunAsioHeadlessBeacon(const std::vector<std::string>& args) {
  shared::SetApplicationTitle("Posicast");
  asio::io_context io(1);
  AsioHeadlessBeacon beacon(io);
  try {
    beacon.Start(args, shared::ExecutableDir());
  } catch (const std::exception& e) {
    // A service that cannot serve must say so and fail, not run on idle.
    shared::ReportError(e.what());
    return 1;
  }
  io.run();
  return 0;
}

}  // namespace posicast
