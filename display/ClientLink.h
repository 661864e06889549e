// The display's side of the beacon connection: reconnecting, watching for
// silence, and cutting the received bytes into CR LF lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "interfaces/ClientConnection.h"
#include "interfaces/Clock.h"

namespace posiview {

class ClientLink {
 public:
  static constexpr int kReceiveSize = 2048;
  static constexpr std::uint32_t kReconnectEveryTicks = 10;
  static constexpr std::chrono::milliseconds kSilenceLimit{10000};
  // Past this without a CR LF the pending text is rubbish, not a line.
  static constexpr std::size_t kPendingLimit = 65536;

  ClientLink(interfaces::ClientConnection& connection, const interfaces::Clock& clock);

  std::string Port;
  std::string Address;
  // Kept across reconnects: the tail of a cut-off line joins the next bytes.
  std::string PendingData;
  std::uint32_t WatchDogCount = 0;
  // When the last complete line came, or the connection when no line has
  // come on it yet; none before the first connection.
  std::optional<interfaces::SteadyTime> LastLineTime;

  // Each complete line, without its CR LF.
  std::function<void(const std::string& line)> OnLine;
  // The text for the connection-state label.
  std::function<void(const std::string& text)> OnStateText;

  void Connect();
  void CheckConnection();
  void ConnectionStateChanged(interfaces::SocketState oldState, interfaces::SocketState newState);
  void ReadAvailable();

 private:
  void ShowState(const std::string& text) const;

  interfaces::ClientConnection& Connection_;
  const interfaces::Clock& Clock_;
};

}  // namespace posiview
