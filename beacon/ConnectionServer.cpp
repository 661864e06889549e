#include "ConnectionServer.h"

#include <utility>

#include "BeaconProtocol.h"
#include "ScopeExit.h"

namespace posicast {

using namespace shared;

TConnectionServer::TConnectionServer(IListeningSocket& gpsDataOut) : GpsDataOut(gpsDataOut) {
  GpsDataOut.OnSessionAvailable = [this](IListeningSocket& sender, int error) {
    GpsDataOutSessionAvailable(sender, error);
  };
  Closing.reserve(MaxClosing);
}

TConnectionServer::~TConnectionServer() {
  GpsDataOut.OnSessionAvailable = nullptr;
  // The goodbye goes out, then FIN; the exit does not wait for the clients.
  for (auto& slot : ClientSlots) {
    if (!slot) continue;
    slot->OnSessionClosed = nullptr;
    slot->Close(CloseGraceMs);
    slot.reset();
  }
  for (auto& socket : Closing) socket->OnSessionClosed = nullptr;
  Closing.clear();
}

void TConnectionServer::Listen() {
  GpsDataOut.Listen(GpsDataOut.Address, GpsDataOut.Port);
}

void TConnectionServer::Record(const std::string& kind, const IClientSocket& socket) const {
  if (OnConnectionRecord)
    OnConnectionRecord(kind, "from " + socket.PeerAddr() + ":" + socket.PeerPort());
}

void TConnectionServer::GpsDataOutSessionAvailable(IListeningSocket&, int) {
  if (ActiveConnections_ >= SlotCount) {
    Refuse();
    return;
  }
  std::unique_ptr<IClientSocket> socket = GpsDataOut.Accept();
  if (!socket) return;
  int slot = 0;
  while (ClientSlots[slot]) ++slot;
  socket->Tag = slot;
  socket->OnSessionClosed = [this](IClientSocket& sender, int error) {
    SocketDisconnect(sender, error);
  };
  ClientSlots[slot] = std::move(socket);
  ++ActiveConnections_;

  const bool raw = IsRaw();
  const int code = 100 + ActiveConnections_;
  if (!SendTo(slot, GreetingLine1(raw, code) + "\r\n")) return;
  if (!SendTo(slot, GreetingLine2(raw, code) + "\r\n")) return;
  Record("Accept", *ClientSlots[slot]);
}

void TConnectionServer::Refuse() {
  std::unique_ptr<IClientSocket> socket = GpsDataOut.Accept();
  if (!socket) return;
  bool lost = false;
  // Whatever happens to the lines or the record, the connection is closed.
  const ScopeExit closer([&] {
    socket->OnSessionClosed = nullptr;
    if (lost)
      GpsDataOut.DisposeLater(std::move(socket));
    else
      CloseGracefully(std::move(socket));
  });
  socket->OnSessionClosed = [&lost](IClientSocket&, int) { lost = true; };
  for (const std::string& line : RefusalLines(IsRaw())) {
    socket->Send(line + "\r\n");
    if (lost) break;
  }
  Record("Denied", *socket);
}

// A reset right after the lines would reach a client that is still
// completing its connect before the lines do; so FIN, and the client's own
// close (or the grace period) before the socket goes.
void TConnectionServer::CloseGracefully(std::unique_ptr<IClientSocket> socket) {
  if (Closing.size() >= MaxClosing) {
    // A flood must not hold sockets without end: the system still sends
    // the lines and the FIN.
    socket->Close(CloseGraceMs);
    GpsDataOut.DisposeLater(std::move(socket));
    return;
  }
  socket->OnSessionClosed = [this](IClientSocket& sender, int) { Drained(sender); };
  socket->Close(CloseGraceMs);
  Closing.push_back(std::move(socket));
}

void TConnectionServer::Drained(IClientSocket& socket) {
  for (auto it = Closing.begin(); it != Closing.end(); ++it) {
    if (it->get() != &socket) continue;
    std::unique_ptr<IClientSocket> done = std::move(*it);
    Closing.erase(it);
    done->OnSessionClosed = nullptr;
    GpsDataOut.DisposeLater(std::move(done));
    return;
  }
}

void TConnectionServer::SocketDisconnect(IClientSocket& Sender, int) {
  const int slot = Sender.Tag;
  if (slot < 0 || slot >= SlotCount || ClientSlots[slot].get() != &Sender) return;
  // The slot is freed even when the record cannot be written.
  const ScopeExit releaser([this, slot] { Release(slot); });
  Record("Disconnect", Sender);
}

void TConnectionServer::Release(int slot) {
  std::unique_ptr<IClientSocket> socket = std::move(ClientSlots[slot]);
  if (!socket) return;
  socket->OnSessionClosed = nullptr;
  --ActiveConnections_;
  GpsDataOut.DisposeLater(std::move(socket));
}

bool TConnectionServer::SendTo(int slot, std::string_view data) {
  IClientSocket* socket = ClientSlots[slot].get();
  socket->Send(data);
  if (ClientSlots[slot].get() != socket) return false;  // released inside the send
  if (socket->BytesQueued() <= MaxSendQueue) return true;
  // A client that never reads would hold memory without end.
  const ScopeExit releaser([this, slot] {
    ClientSlots[slot]->Abort();
    Release(slot);
  });
  Record("Disconnect", *socket);
  return false;
}

void TConnectionServer::BroadcastLine(std::string_view line) {
  // Built once for every client, in a buffer that keeps its capacity from
  // line to line; a broadcast from inside this one gets a buffer of its own.
  std::string data = std::move(LineBuffer_);
  data.assign(line);
  data += "\r\n";
  for (int slot = 0; slot < SlotCount; ++slot)
    if (ClientSlots[slot]) SendTo(slot, data);
  LineBuffer_ = std::move(data);
}

void TConnectionServer::BroadcastGoodbye() {
  BroadcastLine(GoodbyeLine(IsRaw()));
}

}  // namespace posicast
