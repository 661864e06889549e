#include "ConnectionServer.h"

#include <utility>

#include "BeaconProtocol.h"

namespace posicast {

using namespace shared;

TConnectionServer::TConnectionServer(IListeningSocket& gpsDataOut) : GpsDataOut(gpsDataOut) {
  GpsDataOut.OnSessionAvailable = [this](IListeningSocket& sender, int error) {
    GpsDataOutSessionAvailable(sender, error);
  };
}

TConnectionServer::~TConnectionServer() {
  GpsDataOut.OnSessionAvailable = nullptr;
  for (auto& slot : ClientSlots) {
    if (!slot) continue;
    slot->OnSessionClosed = nullptr;
    slot->Abort();
    slot.reset();
  }
}

void TConnectionServer::Listen() {
  GpsDataOut.Listen(GpsDataOut.Address, GpsDataOut.Port);
}

void TConnectionServer::Record(const std::string& kind, const IClientSocket& socket) {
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
  struct TCloser {
    IListeningSocket& Out;
    std::unique_ptr<IClientSocket>& Socket;
    ~TCloser() {
      Socket->OnSessionClosed = nullptr;
      Socket->Abort();
      Out.DisposeLater(std::move(Socket));
    }
  } closer{GpsDataOut, socket};
  socket->OnSessionClosed = [&lost](IClientSocket&, int) { lost = true; };
  for (const std::string& line : RefusalLines(IsRaw())) {
    socket->Send(line + "\r\n");
    if (lost) break;
  }
  Record("Denied", *socket);
}

void TConnectionServer::SocketDisconnect(IClientSocket& Sender, int) {
  const int slot = Sender.Tag;
  if (slot < 0 || slot >= SlotCount || ClientSlots[slot].get() != &Sender) return;
  // The slot is freed even when the record cannot be written.
  struct TReleaser {
    TConnectionServer& Server;
    int Slot;
    ~TReleaser() { Server.Release(Slot); }
  } releaser{*this, slot};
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
  struct TReleaser {
    TConnectionServer& Server;
    int Slot;
    ~TReleaser() {
      Server.ClientSlots[Slot]->Abort();
      Server.Release(Slot);
    }
  } releaser{*this, slot};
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
