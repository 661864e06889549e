/*
 * Accepts clients on one listener, gives each a session from NewSession_ and carries bytes between
 * the two. Received data goes to the session, its answer goes out through SendTo, and Follow then
 * ends the connection if the session asks for it. A client that is lost or cut off is only marked
 * Gone at first; Sweep removes it once Passes_, the count of running passes, is back to zero.
 */
#include "beacon/OutputServer.h"

#include <algorithm>
#include <utility>

#include "common/ScopeExit.h"

namespace posicast {

using namespace interfaces;

OutputServer::OutputServer(ListeningSocket& listener, SessionMaker newSession)
    : Listener_(listener), NewSession_(std::move(newSession)) {
  Listener_.OnSessionAvailable = [this](ListeningSocket&, int) { Accept(); };
}

OutputServer::~OutputServer() {
  Listener_.OnSessionAvailable = nullptr;
  for (auto& socket : Refused_) socket->OnSessionClosed = nullptr;
  for (auto& client : Clients_) {
    // Detached before Close, so that closing cannot call back into a server that is being
    // destroyed.
    client->Socket->OnSessionClosed = nullptr;
    client->Socket->OnDataReceived = nullptr;
    if (!client->Gone) client->Socket->Close(kCloseGraceMs);
  }
}

void OutputServer::Listen() {
  Listener_.Listen(Listener_.Address, Listener_.Port);
}

// Clients in their closing grace still count, and so still take a place under MaxClients.
int OutputServer::ClientCount() const {
  return static_cast<int>(std::count_if(Clients_.begin(), Clients_.end(),
                                        [](const auto& client) { return !client->Gone; }));
}

void OutputServer::Accept() {
  std::unique_ptr<ClientSocket> socket = Listener_.Accept();
  if (!socket) return;
  if (ClientCount() >= MaxClients) {
    Refuse(std::move(socket));
    return;
  }
  auto client = std::make_unique<Client>();
  Client& added = *client;
  added.Socket = std::move(socket);
  added.Session = NewSession_();
  // The captured reference survives growth of Clients_, because the vector holds pointers and the
  // Client itself never moves.
  added.Socket->OnSessionClosed = [this, &added](ClientSocket&, int) { Lost(added); };
  added.Socket->OnDataReceived = [this, &added](ClientSocket&, std::string_view data) {
    Received(added, data);
  };
  Clients_.push_back(std::move(client));
  // Raised before the first send: if the socket reports its close meanwhile, Lost marks the client
  // but its Sweep does nothing, so added stays valid to the end of this method.
  ++Passes_;
  const common::ScopeExit sweep([this] {
    --Passes_;
    Sweep();
  });
  SendTo(added, added.Session->Greeting());
  Follow(added);
  if (OnClientsChanged) OnClientsChanged();
}

void OutputServer::Refuse(std::unique_ptr<ClientSocket> socket) {
  // Without a FullAnswer the client gets no word: it sees the close.
  if (!FullAnswer.empty()) socket->Send(FullAnswer);
  socket->Close(kCloseGraceMs);
  // At most 32 refused sockets wait here for their close; with 32 held, the next is handed to
  // DisposeLater at once.
  if (FullAnswer.empty() || Refused_.size() >= kMaxRefusedWaiting) {
    Listener_.DisposeLater(std::move(socket));
    return;
  }
  socket->OnSessionClosed = [this](ClientSocket& closed, int) {
    const auto found = std::find_if(Refused_.begin(), Refused_.end(),
                                    [&closed](const auto& held) { return held.get() == &closed; });
    if (found == Refused_.end()) return;
    // The socket is running its own handler at this point, so it is passed on for later disposal
    // instead of being deleted by the erase.
    Listener_.DisposeLater(std::move(*found));
    Refused_.erase(found);
  };
  Refused_.push_back(std::move(socket));
}

void OutputServer::Received(Client& client, std::string_view data) {
  if (client.Gone) return;
  ++Passes_;
  const common::ScopeExit sweep([this] {
    --Passes_;
    Sweep();
  });
  const std::string answer = client.Session->Receive(data);
  SendTo(client, answer);
  Follow(client);
}

void OutputServer::Follow(Client& client) {
  if (client.Gone || client.Closing) return;
  // Breaking the rules outranks finishing: a session that reports both is aborted, not closed
  // gracefully.
  if (client.Session->CutOff()) {
    CutOff(client);
  } else if (client.Session->Finished()) {
    // It stays a client until the peer has closed or the grace is over.
    client.Closing = true;
    client.Socket->Close(kCloseGraceMs);
  }
}

void OutputServer::SendTo(Client& client, std::string_view data) {
  if (client.Gone || client.Closing || data.empty()) return;
  client.Socket->Send(data);
  // Gone is tested again because Send may have led to Lost. A queue of exactly kMaxSendQueue bytes
  // is still accepted; one byte more cuts the client off.
  if (!client.Gone && client.Socket->BytesQueued() > kMaxSendQueue) CutOff(client);
}

void OutputServer::CutOff(Client& client) {
  // The handlers stay: one of them may be running, and a socket that was
  // aborted raises neither again.
  client.Gone = true;
  client.Socket->Abort();
}

void OutputServer::Lost(Client& client) {
  client.Gone = true;
  Sweep();
}

void OutputServer::SendEach(const std::function<std::string(OutputSession&)>& output) {
  ++Passes_;
  const common::ScopeExit sweep([this] {
    --Passes_;
    Sweep();
  });
  // Clients that come during the pass wait for the next one.
  const std::size_t count = Clients_.size();
  // An index, not an iterator, since an accept during the pass may reallocate Clients_. Nothing is
  // erased meanwhile, so the first count entries keep their places.
  for (std::size_t i = 0; i < count; ++i) {
    Client& client = *Clients_[i];
    if (client.Gone || client.Closing) continue;
    SendTo(client, output(*client.Session));
    Follow(client);
  }
}

void OutputServer::Tick(unsigned elapsedMs) {
  SendEach([elapsedMs](OutputSession& session) { return session.Tick(elapsedMs); });
}

bool OutputServer::AnySession(const std::function<bool(const OutputSession&)>& test) const {
  return std::any_of(Clients_.begin(), Clients_.end(), [&test](const auto& client) {
    return !client->Gone && !client->Closing && test(*client->Session);
  });
}

void OutputServer::Broadcast(std::string_view data) {
  SendEach([data](OutputSession&) { return std::string(data); });
}

void OutputServer::Sweep() {
  // With nested passes, only the end of the outermost one gets past this test.
  if (Passes_ > 0) return;
  const std::size_t before = Clients_.size();
  for (auto it = Clients_.begin(); it != Clients_.end();) {
    if (!(*it)->Gone) {
      ++it;
      continue;
    }
    Listener_.DisposeLater(std::move((*it)->Socket));
    it = Clients_.erase(it);
  }
  if (Clients_.size() != before && OnClientsChanged) OnClientsChanged();
}

}  // namespace posicast
