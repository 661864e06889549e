#include "beacon/server/FanOutServer.h"

#include <algorithm>
#include <utility>

#include "common/ScopeExit.h"

namespace posicast {

using namespace interfaces;
using namespace common;

FanOutServer::FanOutServer(ListeningSocket& listener, int maxClients)
    : Listener_(listener), MaxClients_(std::max(maxClients, 0)) {
  Listener_.OnSessionAvailable = [this](ListeningSocket&, int) { Accept(); };
  Closing_.reserve(kMaxClosing);
}

FanOutServer::~FanOutServer() {
  Listener_.OnSessionAvailable = nullptr;
  // The last bytes go out, then FIN; the exit does not wait for the clients.
  for (Client& client : Slots_) {
    if (!client.Socket) continue;
    client.Socket->OnSessionClosed = nullptr;
    client.Socket->OnDataReceived = nullptr;
    client.Socket->Close(CloseGraceMs);
    client.Socket.reset();
  }
  for (auto& socket : Closing_) socket->OnSessionClosed = nullptr;
  Closing_.clear();
}

void FanOutServer::Listen(const std::string& address, const std::string& port) {
  Listener_.Listen(address, port);
}

const ClientSocket* FanOutServer::ClientSlot(int index) const {
  return index >= 0 && index < SlotCount() ? Slots_[index].Socket.get() : nullptr;
}

bool FanOutServer::Serves(int slot) const {
  return Slots_[slot].Socket && !Slots_[slot].Closing;
}

void FanOutServer::Record(const std::string& kind, const ClientSocket& socket) const {
  if (Events_)
    Events_->ConnectionRecord(kind, "from " + socket.PeerAddr() + ":" + socket.PeerPort());
}

void FanOutServer::Accept() {
  // Peers that left while the loop had other work (a flood of resets, then
  // a burst of clients) must not be counted against the newcomers.
  if (ClientCount_ >= MaxClients_) ReleaseGonePeers();
  if (ClientCount_ >= MaxClients_) {
    // A port full of connections that never finish their request (a slow
    // attack) would refuse every viewer: the oldest of them makes room.
    const int room = SlotToMakeRoom();
    if (room < 0) {
      Refuse();
      return;
    }
    CutOff(room);
    if (ClientCount_ >= MaxClients_) return;
  }
  std::unique_ptr<ClientSocket> socket = Listener_.Accept();
  if (!socket) return;
  int slot = 0;
  while (slot < SlotCount() && Slots_[slot].Socket) ++slot;
  if (slot == SlotCount()) Slots_.emplace_back();
  const ClientSocket* added = socket.get();
  socket->OnSessionClosed = [this, slot](ClientSocket& sender, int) { Lost(slot, sender); };
  if (TakesInput())
    socket->OnDataReceived = [this, slot](ClientSocket& sender, std::string_view data) {
      Received(slot, sender, data);
    };
  Slots_[slot].Socket = std::move(socket);
  Slots_[slot].Order = ++Accepted_;
  ++ClientCount_;
  OpenSession(slot);
  if (Events_) Events_->ClientCountChanged();

  SendTo(slot, Greeting(slot));
  // Lost or cut off during its greeting.
  if (Slots_[slot].Socket.get() != added) return;
  Record("Accept", *added);
}

void FanOutServer::Refuse() {
  std::unique_ptr<ClientSocket> socket = Listener_.Accept();
  if (!socket) return;
  bool lost = false;
  // Whatever happens to the refusal or the record, the connection is closed.
  const ScopeExit closer([&] {
    socket->OnSessionClosed = nullptr;
    if (lost) {
      Listener_.DisposeLater(std::move(socket));
    } else if (Refusal.empty()) {
      // Nothing to deliver: the client sees the close.
      socket->Close(CloseGraceMs);
      Listener_.DisposeLater(std::move(socket));
    } else {
      CloseGracefully(std::move(socket));
    }
  });
  socket->OnSessionClosed = [&lost](ClientSocket&, int) { lost = true; };
  if (!Refusal.empty()) socket->Send(Refusal);
  Record("Denied", *socket);
}

// A reset right after the refusal would reach a client that is still
// completing its connect before the refusal does; so FIN, and the client's
// own close (or the grace period) before the socket goes.
void FanOutServer::CloseGracefully(std::unique_ptr<ClientSocket> socket) {
  if (Closing_.size() >= kMaxClosing) {
    // A flood must not hold sockets without end: the system still sends
    // the refusal and the FIN.
    socket->Close(CloseGraceMs);
    Listener_.DisposeLater(std::move(socket));
    return;
  }
  socket->OnSessionClosed = [this](ClientSocket& sender, int) { Drained(sender); };
  socket->Close(CloseGraceMs);
  Closing_.push_back(std::move(socket));
}

void FanOutServer::Drained(ClientSocket& socket) {
  const auto found = std::find_if(Closing_.begin(), Closing_.end(),
                                  [&socket](const auto& held) { return held.get() == &socket; });
  if (found == Closing_.end()) return;
  std::unique_ptr<ClientSocket> done = std::move(*found);
  Closing_.erase(found);
  done->OnSessionClosed = nullptr;
  Listener_.DisposeLater(std::move(done));
}

void FanOutServer::Received(int slot, ClientSocket& sender, std::string_view data) {
  if (Slots_[slot].Socket.get() != &sender || Slots_[slot].Closing) return;
  SendTo(slot, Receive(slot, data));
}

void FanOutServer::SendTo(int slot, std::string_view data) {
  if (!Serves(slot)) return;
  ClientSocket* socket = Slots_[slot].Socket.get();
  if (!data.empty()) {
    socket->Send(data);
    if (Slots_[slot].Socket.get() != socket) return;  // released inside the send
    // A client that never reads would hold memory without end.
    if (socket->BytesQueued() > kMaxSendQueue) {
      CutOff(slot);
      return;
    }
  }
  switch (After(slot)) {
    case Next::Stay:
      break;
    case Next::CutOff:
      CutOff(slot);
      break;
    case Next::Close:
      // It keeps its slot until the peer has closed or the grace is over.
      Slots_[slot].Closing = true;
      socket->Close(CloseGraceMs);
      break;
  }
}

void FanOutServer::CutOff(int slot) {
  ClientSocket* socket = Slots_[slot].Socket.get();
  const ScopeExit releaser([this, slot, socket] {
    if (Slots_[slot].Socket.get() != socket) return;
    socket->Abort();
    Release(slot);
  });
  Record("Disconnect", *socket);
}

void FanOutServer::ReleaseGonePeers() {
  for (int slot = 0; slot < SlotCount(); ++slot)
    if (Serves(slot) && Slots_[slot].Socket->PeerGone()) Lost(slot, *Slots_[slot].Socket);
}

void FanOutServer::Lost(int slot, ClientSocket& sender) {
  if (Slots_[slot].Socket.get() != &sender) return;
  // The slot is freed even when the record cannot be written.
  const ScopeExit releaser([this, slot] { Release(slot); });
  Record("Disconnect", sender);
}

void FanOutServer::Release(int slot) {
  std::unique_ptr<ClientSocket> socket = std::move(Slots_[slot].Socket);
  if (!socket) return;
  Slots_[slot].Closing = false;
  socket->OnSessionClosed = nullptr;
  socket->OnDataReceived = nullptr;
  --ClientCount_;
  Listener_.DisposeLater(std::move(socket));
  DropSession(slot);
  if (Events_) Events_->ClientCountChanged();
}

void FanOutServer::Broadcast(std::string_view data) {
  for (int slot = 0; slot < SlotCount(); ++slot)
    if (Serves(slot)) SendTo(slot, data);
}

void FanOutServer::BroadcastLine(std::string_view line) {
  // Built once for every client, in a buffer that keeps its capacity from
  // line to line; a broadcast from inside this one gets a buffer of its own.
  std::string data = std::move(LineBuffer_);
  data.assign(line);
  data += "\r\n";
  Broadcast(data);
  LineBuffer_ = std::move(data);
}

}  // namespace posicast
