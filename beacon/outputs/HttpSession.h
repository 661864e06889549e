// One client of the beacon's web port, as bytes in and bytes out: one
// HTTP/1.1 request (GET or HEAD), its answer from the page built into the
// binary or the gpsd objects of the last epoch, then the close; or, for
// /events, a stream of Server-Sent Events, one per epoch. No socket, no
// clock: time comes as ticks that say how much of it passed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "beacon/outputs/AllowedHosts.h"
#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/receiver/FixDetails.h"

namespace posicast {

class HttpSession final {
 public:
  // The request line and headers together; a longer head gets 431.
  static constexpr std::size_t kMaxHead = 8192;
  // A request not complete this long after the connection gets 408 and
  // the close.
  static constexpr unsigned kRequestMs = 10000;
  // An event stream gets a comment after this long without an event, so
  // that a vanished browser is found and proxies keep the stream.
  static constexpr unsigned kHeartbeatMs = 15000;
  // What the browser waits before it reconnects a dropped stream, in ms.
  static constexpr int kReconnectMs = 2000;

  // hosts: whom the session answers (AllowedHosts); others get 421.
  HttpSession(const GpsdFeed& feed, const AllowedHosts& hosts);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  std::string Receive(std::string_view bytes);
  // What the client gets after elapsedMs more.
  std::string Tick(unsigned elapsedMs);
  // It has said all it will: closed gracefully once that is out.
  bool Finished() const { return Finished_; }
  // Still waiting for its request, with the deadline running.
  bool AwaitsRequest() const { return !Finished_ && !Streaming_; }

  // An epoch's event (EpochEvent) for a stream; nothing for any other
  // session.
  std::string Report(std::string_view event);
  bool Streaming() const { return Streaming_; }

  // For a client beyond the web port's limit.
  static std::string BusyAnswer();

 private:
  struct Parser;

  std::string Answer();
  std::string Refuse(int status, std::string_view reason);
  std::string OpenStream(bool head);

  const GpsdFeed& Feed_;
  const AllowedHosts& Hosts_;
  std::unique_ptr<Parser> Parser_;
  std::string Pending_;
  unsigned Elapsed_ = 0;  // ms since the connection, or the last event
  bool Finished_ = false;
  bool Streaming_ = false;
};

// The event of one epoch: TPV and SKY, one data line each.
std::string EpochEvent(const GpsdFeed& feed, const FixDetails& epoch);

}  // namespace posicast
