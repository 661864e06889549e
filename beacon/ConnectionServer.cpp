#include "beacon/ConnectionServer.h"

#include <utility>

#include "beacon/BeaconProtocol.h"
#include "common/ScopeExit.h"

namespace posicast {

using namespace interfaces;
using namespace common;

ConnectionServer::ConnectionServer(ListeningSocket& gpsDataOut) : Listener(gpsDataOut) {
  Listener.OnSessionAvailable = [this](ListeningSocket& sender, int error) {
    AcceptClient(sender, error);
  };
  Closing.reserve(kMaxClosing);
}

ConnectionServer::~ConnectionServer() {
  Listener.OnSessionAvailable = nullptr;
  // The goodbye goes out, then FIN; the exit does not wait for the clients.
  for (auto& slot : ClientSlots) {
    if (!slot) continue;
    slot->OnSessionClosed = nullptr;
    slot->Close(kCloseGraceMs);
    slot.reset();
  }
  for (auto& socket : Closing) socket->OnSessionClosed = nullptr;
  Closing.clear();
}

void ConnectionServer::Listen() {
  Listener.Listen(Listener.Address, Listener.Port);
}

void ConnectionServer::Record(const std::string& kind, const ClientSocket& socket) const {
  if (OnConnectionRecord)
    OnConnectionRecord(kind, "from " + socket.PeerAddr() + ":" + socket.PeerPort());
}

void ConnectionServer::AcceptClient(ListeningSocket&, int) {
  if (ActiveConnections_ >= kSlotCount) {
    Refuse();
    return;
  }
  std::unique_ptr<ClientSocket> socket = Listener.Accept();
  if (!socket) return;
  int slot = 0;
  while (ClientSlots[slot]) ++slot;
  socket->Tag = slot;
  socket->OnSessionClosed = [this](ClientSocket& sender, int error) {
    SocketDisconnect(sender, error);
  };
  ClientSlots[slot] = std::move(socket);
  ++ActiveConnections_;
  if (OnClientCountChanged) OnClientCountChanged();

  const bool raw = IsRaw();
  const int code = 100 + ActiveConnections_;
  if (!SendTo(slot, GreetingLine1(raw, code) + "\r\n")) return;
  if (!SendTo(slot, GreetingLine2(raw, code) + "\r\n")) return;
  Record("Accept", *ClientSlots[slot]);
}

void ConnectionServer::Refuse() {
  std::unique_ptr<ClientSocket> socket = Listener.Accept();
  if (!socket) return;
  bool lost = false;
  // Whatever happens to the lines or the record, the connection is closed.
  const ScopeExit closer([&] {
    socket->OnSessionClosed = nullptr;
    if (lost)
      Listener.DisposeLater(std::move(socket));
    else
      CloseGracefully(std::move(socket));
  });
  socket->OnSessionClosed = [&lost](ClientSocket&, int) { lost = true; };
  for (const std::string& line : RefusalLines(IsRaw())) {
    socket->Send(line + "\r\n");
    if (lost) break;
  }
  Record("Denied", *socket);
}

// A reset right after the lines would reach a client that is still
// completing its connect before the lines do; so FIN, and the client's own
// close (or the grace period) before the socket goes.
void ConnectionServer::CloseGracefully(std::unique_ptr<ClientSocket> socket) {
  if (Closing.size() >= kMaxClosing) {
    // A flood must not hold sockets without end: the system still sends
    // the lines and the FIN.
    socket->Close(kCloseGraceMs);
    Listener.DisposeLater(std::move(socket));
    return;
  }
  socket->OnSessionClosed = [this](ClientSocket& sender, int) { Drained(sender); };
  socket->Close(kCloseGraceMs);
  Closing.push_back(std::move(socket));
}

void ConnectionServer::Drained(ClientSocket& socket) {
  for (auto it = Closing.begin(); it != Closing.end(); ++it) {
    if (it->get() != &socket) continue;
    std::unique_ptr<ClientSocket> done = std::move(*it);
    Closing.erase(it);
    done->OnSessionClosed = nullptr;
    Listener.DisposeLater(std::move(done));
    return;
  }
}

void ConnectionServer::SocketDisconnect(ClientSocket& Sender, int) {
  const int slot = Sender.Tag;
  if (slot < 0 || slot >= kSlotCount || ClientSlots[slot].get() != &Sender) return;
  // The slot is freed even when the record cannot be written.
  const ScopeExit releaser([this, slot] { Release(slot); });
  Record("Disconnect", Sender);
}

void ConnectionServer::Release(int slot) {
  std::unique_ptr<ClientSocket> socket = std::move(ClientSlots[slot]);
  if (!socket) return;
  socket->OnSessionClosed = nullptr;
  --ActiveConnections_;
  Listener.DisposeLater(std::move(socket));
  if (OnClientCountChanged) OnClientCountChanged();
}

bool ConnectionServer::SendTo(int slot, std::string_view data) {
  ClientSocket* socket = ClientSlots[slot].get();
  socket->Send(data);
  if (ClientSlots[slot].get() != socket) return false;  // released inside the send
  if (socket->BytesQueued() <= kMaxSendQueue) return true;
  // A client that never reads would hold memory without end.
  const ScopeExit releaser([this, slot] {
    ClientSlots[slot]->Abort();
    Release(slot);
  });
  Record("Disconnect", *socket);
  return false;
}

void ConnectionServer::BroadcastLine(std::string_view line) {
  // Built once for every client, in a buffer that keeps its capacity from
  // line to line; a broadcast from inside this one gets a buffer of its own.
  std::string data = std::move(LineBuffer_);
  data.assign(line);
  data += "\r\n";
  for (int slot = 0; slot < kSlotCount; ++slot)
    if (ClientSlots[slot]) SendTo(slot, data);
  LineBuffer_ = std::move(data);
}

void ConnectionServer::BroadcastGoodbye() {
  BroadcastLine(GoodbyeLine(IsRaw()));
}

}  // namespace posicast
