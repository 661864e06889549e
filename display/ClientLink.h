// The display's side of the beacon connection: reconnecting, watching for
// silence, and cutting the received bytes into CR LF lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ClientConnection.h"
#include "Clock.h"

namespace posiview {

class TClientLink {
 public:
  static constexpr int kReceiveSize = 2048;
  static constexpr std::uint32_t kReconnectEveryTicks = 10;
  static constexpr std::uint32_t kSilenceLimitMs = 10000;
  // Past this without a CR LF the pending text is rubbish, not a line.
  static constexpr std::size_t kPendingLimit = 65536;

  TClientLink(shared::IClientConnection& connection, const shared::IClock& clock);

  std::string GpsPort;
  std::string GpsAddr;
  // Kept across reconnects: the tail of a cut-off line joins the next bytes.
  std::string PendingData;
  std::uint32_t WatchDogCount = 0;
  // The tick of the last complete line, or of the connection when no line
  // has come on it yet; 0 before the first connection.
  std::uint32_t LastLineTick = 0;

  // Each complete line, without its CR LF.
  std::function<void(const std::string& line)> OnLine;
  // The text for the connection-state label.
  std::function<void(const std::string& text)> OnStateText;

  void OpenGps();
  void tmWatchDogTimer();
  void GpsDataChangeState(shared::TSocketState oldState, shared::TSocketState newState);
  void GpsDataDataAvailable();

 private:
  void ShowState(const std::string& text) const;

  shared::IClientConnection& GpsData_;
  const shared::IClock& Clock_;
};

}  // namespace posiview
