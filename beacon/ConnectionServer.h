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

#include "ListeningSocket.h"

namespace posicast {

class TConnectionServer {
 public:
  static constexpr int SlotCount = 10;
  // A client that lets this much pile up unsent is cut off.
  static constexpr std::size_t MaxSendQueue = std::size_t{1024} * 1024;
  // Refused connections kept open, draining, until their client closes; a
  // flood of refusals beyond this many is closed without waiting.
  static constexpr std::size_t MaxClosing = 32;

  explicit TConnectionServer(shared::IListeningSocket& gpsDataOut);
  // Remaining clients are closed gracefully but without waiting, and without
  // "Disconnect" records.
  ~TConnectionServer();
  TConnectionServer(const TConnectionServer&) = delete;
  TConnectionServer& operator=(const TConnectionServer&) = delete;

  // Chooses the texts of greeting, refusal and goodbye; status mode when unset.
  std::function<bool()> RawMode;
  // "Accept", "Denied" and "Disconnect" records with their "from addr:port" text.
  std::function<void(const std::string& Kind, const std::string& Text)> OnConnectionRecord;
  // How long a refused connection may take to close after its lines.
  int CloseGraceMs = 2000;

  void Listen();
  void GpsDataOutSessionAvailable(shared::IListeningSocket& Sender, int Error);
  void SocketDisconnect(shared::IClientSocket& Sender, int Error);
  void BroadcastLine(std::string_view line);
  void BroadcastGoodbye();

  int ActiveConnections() const { return ActiveConnections_; }
  const shared::IClientSocket* ClientSlot(int index) const { return ClientSlots[index].get(); }
  // Refused connections still draining.
  std::size_t ClosingCount() const { return Closing.size(); }

 private:
  bool IsRaw() const { return RawMode && RawMode(); }
  void Record(const std::string& kind, const shared::IClientSocket& socket) const;
  // Sends data (a line with its CR LF); false when the client lost its slot meanwhile.
  bool SendTo(int slot, std::string_view data);
  void Release(int slot);
  void Refuse();
  // Closes after the lines queued so far; drains while there is room for it.
  void CloseGracefully(std::unique_ptr<shared::IClientSocket> socket);
  void Drained(shared::IClientSocket& socket);

  shared::IListeningSocket& GpsDataOut;
  std::array<std::unique_ptr<shared::IClientSocket>, SlotCount> ClientSlots;
  int ActiveConnections_ = 0;
  std::vector<std::unique_ptr<shared::IClientSocket>> Closing;
  std::string LineBuffer_;
};

}  // namespace posicast
