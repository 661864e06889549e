// The web port (httpport): the page, the JSON of the last epoch and the
// event streams, on a listener of its own with its own client limit. A tick
// drops requests that never complete and keeps quiet streams alive: every
// second while a request is awaited, seldom while there are only streams,
// never while nobody is connected.
#pragma once

#include <string>
#include <vector>

#include "beacon/outputs/AllowedHosts.h"
#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/outputs/HttpSession.h"
#include "beacon/receiver/FixDetails.h"
#include "beacon/server/FanOutServer.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/Timer.h"

namespace posicast {

class WebOutput final : private FanOutEvents {
 public:
  static constexpr unsigned kRequestTickMs = 1000;
  static constexpr unsigned kStreamTickMs = 5000;

  // hosts: the names besides "localhost" and IP literals that a request
  // may give as its host (AllowedHosts).
  WebOutput(interfaces::ListeningSocket& listener, interfaces::Timer& tick, const GpsdFeed& feed,
            int maxClients, const std::vector<std::string>& hosts);
  ~WebOutput() override;
  WebOutput(const WebOutput&) = delete;
  WebOutput& operator=(const WebOutput&) = delete;

  // Throws SocketError.
  void Listen(const std::string& address, const std::string& port) {
    Server_.Listen(address, port);
  }
  // One event to each open stream.
  void Report(const FixDetails& epoch);
  int ClientCount() const { return Server_.ClientCount(); }

 private:
  void ClientCountChanged() override { Pace(); }
  void Ticked();
  // Starts, stops or changes the tick for the clients there are.
  void Pace();

  const GpsdFeed& Feed_;
  const AllowedHosts Hosts_;
  interfaces::Timer& Tick_;
  SessionServer<HttpSession> Server_;
};

}  // namespace posicast
