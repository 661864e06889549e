// The web port (httpport): the page, the JSON of the last epoch and the
// event streams, on a listener of its own with its own client limit. A tick
// of about a second drops requests that never complete and keeps the
// streams alive; it runs only while someone is connected.
#pragma once

#include "beacon/FixDetails.h"
#include "beacon/GpsdJsonSession.h"
#include "beacon/OutputServer.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/Timer.h"

namespace posicast {

class WebOutput {
 public:
  static constexpr unsigned kTickMs = 1000;

  WebOutput(interfaces::ListeningSocket& listener, interfaces::Timer& tick, const GpsdFeed& feed,
            int maxClients);
  ~WebOutput();
  WebOutput(const WebOutput&) = delete;
  WebOutput& operator=(const WebOutput&) = delete;

  // Throws SocketError.
  void Listen() { Server_.Listen(); }
  // One event to each open stream.
  void Report(const FixDetails& epoch);
  int ClientCount() const { return Server_.ClientCount(); }

 private:
  void ClientsChanged();

  interfaces::Timer& Tick_;
  OutputServer Server_;
};

}  // namespace posicast
