/*
 * Builds the beacon's parts from the event loop's factory and wires them, so that the receiver's
 * sentences reach both the service and the outputs. Start reads the settings once for the two of
 * them; Stop takes the service down first, then the outputs, the serial port and the beacon timer.
 */
#include "beacon/hosts/BeaconComponents.h"

#include <string>

#include "common/ErrorReport.h"
#include "platform/SysvRefclockMemory.h"
#include "platform/UnixDatagramSender.h"

namespace posicast {

namespace {

SerialPoller NewReceiverLink(interfaces::EventLoopFactory& loop, const interfaces::Clock& clock) {
  // One call yields the device and its watch; both move into the same poller.
  interfaces::WatchedSerialDevice device = loop.NewSerialDevice();
  return SerialPoller(std::move(device.Device), loop.NewTimer(), clock, std::move(device.Watch));
}

}  // namespace

BeaconComponents::BeaconComponents(interfaces::EventLoopFactory& loop,
                                   const interfaces::Clock& clock, BeaconView& view)
    : ReceiverLink(NewReceiverLink(loop, clock)),
      Listener(loop.NewListeningSocket()),
      BeaconTimer(loop.NewTimer()),
      NmeaListener(loop.NewListeningSocket()),
      JsonListener(loop.NewListeningSocket()),
      ChronySender(std::make_unique<platform::UnixDatagramSender>()),
      ChronyShm(std::make_unique<platform::SysvRefclockMemory>()),
      WebListener(loop.NewListeningSocket()),
      WebTick(loop.NewTimer()),
      Remote(loop, clock),
      Outputs(std::make_unique<BeaconOutputs>(*NmeaListener, *JsonListener, *ChronySender,
                                              *ChronyShm, view)) {
  Outputs->AttachWeb(*WebListener, *WebTick);
  Outputs->AttachRemote(Remote.Mqtt, Remote.Udp);
  Service_ = std::make_unique<BeaconService>(ReceiverLink, *Listener, *BeaconTimer, clock, view);
  // Each sentence reaches the main port first, then the outputs.
  ReceiverLink.Receiver().AddEvents(*Outputs);
}

BeaconComponents::~BeaconComponents() {
  Stop();
  // Outputs is declared after ReceiverLink and so is destroyed before it: it must leave the
  // receiver's events while both still exist.
  ReceiverLink.Receiver().RemoveEvents(*Outputs);
}

void BeaconComponents::Start(const std::vector<std::string>& args,
                             const common::ProgramLocations& locations) {
  const BeaconSettings settings = ReadBeaconSettings(args, locations);
  // When this throws, the outputs are not started.
  Service_->Start(settings);
  Outputs->Start(settings.Outputs);
}

void BeaconComponents::Stop() {
  // Null after the first call, so a Stop by the host and the one in the destructor say goodbye
  // once.
  if (Service_) {
    common::RunGuarded([this] { Service_->SayGoodbye(); });
    // The remaining connections close with the connection server.
    Service_.reset();
  }
  Outputs->Stop();
  ReceiverLink.ClosePort();
  BeaconTimer->Stop();
}

}  // namespace posicast
