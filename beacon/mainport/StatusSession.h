// One client of the main port. The status lines, or in raw mode the
// sentences, reach it through the server's broadcast; what it sends is read
// and dropped, after a look for the command of a gpsd client.
#pragma once

#include <string>
#include <string_view>

#include "beacon/mainport/BeaconProtocol.h"
#include "beacon/server/FanOutServer.h"

namespace posicast {

// What a main-port session tells the service.
class StatusSessionEvents {
 public:
  // The client sent "?WATCH": a gpsd client, which gets nothing it can
  // read here.
  virtual void GpsdClientConnected() = 0;

 protected:
  ~StatusSessionEvents() = default;
};

class StatusSession {
 public:
  // The main port's clients; the next one is refused.
  static constexpr int kSlotCount = 10;

  // clientCount: with this client; its greeting carries the count.
  StatusSession(bool rawMode, int clientCount, StatusSessionEvents* events = nullptr)
      : RawMode_(rawMode), Code_(100 + clientCount), Events_(events) {}

  std::string Greeting() const {
    return GreetingLine1(RawMode_, Code_) + "\r\n" + GreetingLine2(RawMode_, Code_) + "\r\n";
  }

  // Answers nothing: the main port's bytes never depend on the client's.
  std::string Receive(std::string_view data) {
    if (Told_ || Events_ == nullptr) return {};
    Seen_.append(data);
    if (Seen_.find(kGpsdCommand) != std::string::npos) {
      Told_ = true;
      Events_->GpsdClientConnected();
    }
    // Enough to find the command across two reads, nothing more.
    if (Seen_.size() >= kGpsdCommand.size()) Seen_.erase(0, Seen_.size() - kGpsdCommand.size() + 1);
    return {};
  }

  // For the client beyond the main port's ten.
  static std::string Refusal(bool rawMode) {
    std::string text;
    for (const std::string& line : RefusalLines(rawMode)) text += line + "\r\n";
    return text;
  }

 private:
  static constexpr std::string_view kGpsdCommand = "?WATCH";

  bool RawMode_;
  int Code_;
  StatusSessionEvents* Events_;
  std::string Seen_;
  bool Told_ = false;
};

using StatusServer = SessionServer<StatusSession>;

}  // namespace posicast
