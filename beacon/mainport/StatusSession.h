// One client of the main port. The status lines, or in raw mode the
// sentences, reach it through the server's broadcast; what it sends is read
// and dropped.
#pragma once

#include <string>

#include "beacon/mainport/BeaconProtocol.h"
#include "beacon/server/FanOutServer.h"

namespace posicast {

class StatusSession {
 public:
  // The main port's clients; the next one is refused.
  static constexpr int kSlotCount = 10;

  // clientCount: with this client; its greeting carries the count.
  StatusSession(bool rawMode, int clientCount) : RawMode_(rawMode), Code_(100 + clientCount) {}

  std::string Greeting() const {
    return GreetingLine1(RawMode_, Code_) + "\r\n" + GreetingLine2(RawMode_, Code_) + "\r\n";
  }

  // For the client beyond the main port's ten.
  static std::string Refusal(bool rawMode) {
    std::string text;
    for (const std::string& line : RefusalLines(rawMode)) text += line + "\r\n";
    return text;
  }

 private:
  bool RawMode_;
  int Code_;
};

using StatusServer = SessionServer<StatusSession>;

}  // namespace posicast
