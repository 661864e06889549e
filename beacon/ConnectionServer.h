// The beacon's TCP side: ten client slots, greeting, refusal, fan-out of
// lines and the goodbye, over the socket interfaces (ListeningSocket.h).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/ListeningSocket.h"

namespace posicast {

class ConnectionServer {
 public:
  static constexpr int kSlotCount = 10;
  // A client that lets this much pile up unsent is cut off.
  static constexpr std::size_t kMaxSendQueue = std::size_t{1024} * 1024;
  // Refused connections kept open, draining, until their client closes; a
  // flood of refusals beyond this many is closed without waiting.
  static constexpr std::size_t kMaxClosing = 32;

  explicit ConnectionServer(interfaces::ListeningSocket& gpsDataOut);
  // Remaining clients are closed gracefully but without waiting, and without
  // "Disconnect" records.
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Chooses the texts of greeting, refusal and goodbye; status mode when unset.
  std::function<bool()> RawMode;
  // "Accept", "Denied" and "Disconnect" records with their "from addr:port" text.
  std::function<void(const std::string& Kind, const std::string& Text)> OnConnectionRecord;
  // After a client took a slot or left it.
  std::function<void()> OnClientCountChanged;
  // How long a refused connection may take to close after its lines.
  int kCloseGraceMs = 2000;

  void Listen();
  void AcceptClient(interfaces::ListeningSocket& Sender, int Error);
  void SocketDisconnect(interfaces::ClientSocket& Sender, int Error);
  void BroadcastLine(std::string_view line);
  void BroadcastGoodbye();

  int ActiveConnections() const { return ActiveConnections_; }
  const interfaces::ClientSocket* ClientSlot(int index) const { return ClientSlots[index].get(); }
  // Refused connections still draining.
  std::size_t ClosingCount() const { return Closing.size(); }

 private:
  bool IsRaw() const { return RawMode && RawMode(); }
  void Record(const std::string& kind, const interfaces::ClientSocket& socket) const;
  // Sends data (a line with its CR LF); false when the client lost its slot meanwhile.
  bool SendTo(int slot, std::string_view data);
  void Release(int slot);
  void Refuse();
  // Closes after the lines queued so far; drains while there is room for it.
  void CloseGracefully(std::unique_ptr<interfaces::ClientSocket> socket);
  void Drained(interfaces::ClientSocket& socket);

  interfaces::ListeningSocket& Listener;
  std::array<std::unique_ptr<interfaces::ClientSocket>, kSlotCount> ClientSlots;
  int ActiveConnections_ = 0;
  std::vector<std::unique_ptr<interfaces::ClientSocket>> Closing;
  std::string LineBuffer_;
};

}  // namespace posicast
