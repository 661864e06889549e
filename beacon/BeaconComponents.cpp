/*
 * Builds the beacon's parts from one event loop's factory, wires a BeaconService to them and takes
 * them down again. The service keeps references to the link, the socket and the timer, so it is
 * made last and must go before they do.
 */
#include "BeaconComponents.h"

#include <string>

#include "ErrorReport.h"

namespace posicast {

namespace {

TGPSConnector NewReceiverLink(shared::EventLoopFactory& loop, const shared::IClock& clock) {
  shared::WatchedSerialDevice device = loop.NewSerialDevice();
  return TGPSConnector(std::move(device.Device), loop.NewTimer(), clock,
                       std::move(device.InputWatch));
}

}  // namespace

BeaconComponents::BeaconComponents(shared::EventLoopFactory& loop, const shared::IClock& clock,
                                   IBeaconView& view)
    : GpsDataIn(NewReceiverLink(loop, clock)),
      GpsDataOut(loop.NewListeningSocket()),
      tmBeaconTimer(loop.NewTimer()) {
  Service_ = std::make_unique<BeaconService>(GpsDataIn, *GpsDataOut, *tmBeaconTimer, clock, view);
  Service_->OnRecordWritten = [] { shared::ReportSuccess(); };
  Service_->OnRecordFailed = [](const std::string& text) { shared::ReportError(text); };
}

BeaconComponents::~BeaconComponents() {
  Stop();
}

void BeaconComponents::Stop() {
  // A second call, such as the destructor's after an explicit Stop, finds no service and sends no
  // second goodbye.
  if (Service_) {
    shared::RunGuarded([this] { Service_->FormDestroy(); });
    // The remaining connections close with the connection server.
    Service_.reset();
  }
  GpsDataIn.ClosePort();
  tmBeaconTimer->Stop();
}

}  // namespace posicast
