// The beacon's TCP side: ten client slots, greeting, refusal, fan-out of
// lines and the goodbye, over the socket interfaces (ListeningSocket.h).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ListeningSocket.h"

namespace posicast {

class TConnectionServer {
 public:
  static constexpr int SlotCount = 10;
  // A client that lets this much pile up unsent is cut off.
  static constexpr std::size_t MaxSendQueue = 1024 * 1024;

  explicit TConnectionServer(shared::IListeningSocket& gpsDataOut);
  // Remaining clients are closed abortively, without "Disconnect" records.
  ~TConnectionServer();
  TConnectionServer(const TConnectionServer&) = delete;
  TConnectionServer& operator=(const TConnectionServer&) = delete;

  // Chooses the texts of greeting, refusal and goodbye; status mode when unset.
  std::function<bool()> RawMode;
  // "Accept", "Denied" and "Disconnect" records with their "from addr:port" text.
  std::function<void(const std::string& Kind, const std::string& Text)> OnConnectionRecord;

  void Listen();
  void GpsDataOutSessionAvailable(shared::IListeningSocket& Sender, int Error);
  void SocketDisconnect(shared::IClientSocket& Sender, int Error);
  void BroadcastLine(std::string_view line);
  void BroadcastGoodbye();

  int ActiveConnections() const { return ActiveConnections_; }
  const shared::IClientSocket* ClientSlot(int index) const { return ClientSlots[index].get(); }

 private:
  bool IsRaw() const { return RawMode && RawMode(); }
  void Record(const std::string& kind, const shared::IClientSocket& socket);
  // Sends data (a line with its CR LF); false when the client lost its slot meanwhile.
  bool SendTo(int slot, std::string_view data);
  void Release(int slot);
  void Refuse();

  shared::IListeningSocket& GpsDataOut;
  std::array<std::unique_ptr<shared::IClientSocket>, SlotCount> ClientSlots;
  int ActiveConnections_ = 0;
  std::string LineBuffer_;
};

}  // namespace posicast
