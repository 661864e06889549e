// The TCP side of every port of the beacon (the main port, nmeaport,
// jsonport, httpport): the listener, its clients in slots (slot 0 first, a
// freed slot taken by the next client), non-blocking sends with a bound on
// what may pile up, the refusal of clients beyond the limit and a graceful
// close. What each client gets is its session's business: SessionServer
// pairs the clients with sessions of one type.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/ClientSocket.h"
#include "interfaces/ListeningSocket.h"

namespace posicast {

// What a server tells of its clients coming and going. Each event may be
// left as it is: it then does nothing.
class FanOutEvents {
 public:
  virtual ~FanOutEvents() = default;
  // "Accept", "Denied" and "Disconnect" records with their "from addr:port" text.
  virtual void ConnectionRecord(const std::string& /*kind*/, const std::string& /*text*/) {}
  // After a client took a slot or left it.
  virtual void ClientCountChanged() {}
};

class FanOutServer {
 public:
  // A client that lets this much pile up unsent is cut off.
  static constexpr std::size_t kMaxSendQueue = std::size_t{1024} * 1024;
  // Refused connections kept open, draining, until their client closes; a
  // flood of refusals beyond this many is closed without waiting.
  static constexpr std::size_t kMaxClosing = 32;

  FanOutServer(interfaces::ListeningSocket& listener, int maxClients);
  // Remaining clients are closed gracefully but without waiting, and without
  // "Disconnect" records.
  virtual ~FanOutServer();
  FanOutServer(const FanOutServer&) = delete;
  FanOutServer& operator=(const FanOutServer&) = delete;

  // What a client beyond the limit gets before the close; with nothing to
  // say it is closed at once.
  std::string Refusal;
  // Who hears of the clients; nobody while null.
  void SetEvents(FanOutEvents* events) { Events_ = events; }
  // How long a closing connection may take to close after its last bytes.
  int CloseGraceMs = 2000;

  // Throws SocketError. An empty address is every address.
  void Listen(const std::string& address, const std::string& port);
  // The same bytes to every client, slot 0 first.
  void Broadcast(std::string_view data);
  // A line and its CR LF to every client.
  void BroadcastLine(std::string_view line);

  // Clients in a slot, closing ones included.
  int ClientCount() const { return ClientCount_; }
  const interfaces::ClientSocket* ClientSlot(int index) const;
  // Refused connections still draining.
  std::size_t ClosingCount() const { return Closing_.size(); }

 protected:
  // What a session wants after it had its say.
  enum class Next { Stay, CutOff, Close };

  // The session of each slot, kept by the typed server. A slot's session is
  // made right after its client took it and dropped when the client left.
  virtual void OpenSession(int slot) = 0;
  virtual void DropSession(int slot) = 0;
  virtual std::string Greeting(int slot) = 0;
  // Whether the sessions read input; otherwise the sockets drop it.
  virtual bool TakesInput() const = 0;
  virtual std::string Receive(int slot, std::string_view data) = 0;
  virtual Next After(int slot) const = 0;
  // The slot whose client gives way to a new one on a full port, or -1:
  // then the new one is refused.
  virtual int SlotToMakeRoom() const { return -1; }

  int SlotCount() const { return static_cast<int>(Slots_.size()); }
  // A client in the slot that is not closing: it still gets bytes.
  bool Serves(int slot) const;
  // Rises with each client accepted: the smallest is the oldest.
  std::uint64_t AcceptOrder(int slot) const { return Slots_[slot].Order; }
  // Sends, then cuts off or closes as the bound and the session say.
  void SendTo(int slot, std::string_view data);

 private:
  FanOutEvents* Events_ = nullptr;
  struct Client {
    std::unique_ptr<interfaces::ClientSocket> Socket;
    bool Closing = false;
    std::uint64_t Order = 0;
  };

  void Accept();
  void Refuse();
  void Received(int slot, interfaces::ClientSocket& sender, std::string_view data);
  void Lost(int slot, interfaces::ClientSocket& sender);
  void ReleaseGonePeers();
  void CutOff(int slot);
  void Release(int slot);
  // Closes after the bytes queued so far; drains while there is room for it.
  void CloseGracefully(std::unique_ptr<interfaces::ClientSocket> socket);
  void Drained(interfaces::ClientSocket& socket);
  void Record(const std::string& kind, const interfaces::ClientSocket& socket) const;

  interfaces::ListeningSocket& Listener_;
  const int MaxClients_;
  // Grows up to MaxClients_ as clients come.
  std::vector<Client> Slots_;
  int ClientCount_ = 0;
  std::uint64_t Accepted_ = 0;
  std::vector<std::unique_ptr<interfaces::ClientSocket>> Closing_;
  std::string LineBuffer_;
};

// The clients of one port with a session of type Session each. A session
// is bytes in, bytes out; it may have any of
//   std::string Greeting()                  sent once, on accept
//   std::string Receive(std::string_view)   the client's bytes, the answer;
//                                           without it input is dropped
//   bool CutOff() const                     it broke the rules: abort
//   bool Finished() const                   it said all: close gracefully
//   std::string Tick(unsigned elapsedMs)    for sessions that count time
//   bool AwaitsRequest() const              it waits for its client's
//                                           request: on a full port the
//                                           oldest such gives way
template <class Session>
class SessionServer final : public FanOutServer {
 public:
  using SessionMaker = std::function<std::unique_ptr<Session>()>;

  SessionServer(interfaces::ListeningSocket& listener, int maxClients, SessionMaker newSession)
      : FanOutServer(listener, maxClients), NewSession_(std::move(newSession)) {}

  // Sends each client what output(Session&) makes of its session (nothing
  // for ""), slot 0 first.
  template <class Output>
  void SendEach(Output output) {
    for (int slot = 0; slot < SlotCount(); ++slot) {
      if (!Serves(slot) || !Sessions_[slot]) continue;
      const std::string data = output(*Sessions_[slot]);
      SendTo(slot, data);
    }
  }

  // Whether the session of a client still served passes test(const Session&).
  template <class Test>
  bool AnySession(Test test) const {
    for (int slot = 0; slot < SlotCount(); ++slot)
      if (Serves(slot) && Sessions_[slot] && test(std::as_const(*Sessions_[slot]))) return true;
    return false;
  }

  // Each client gets what its session's Tick makes.
  void Tick(unsigned elapsedMs) requires requires(Session& session) {
    { session.Tick(elapsedMs) } -> std::convertible_to<std::string>;
  }
  {
    SendEach([elapsedMs](Session& session) { return session.Tick(elapsedMs); });
  }

 private:
  void OpenSession(int slot) override {
    if (Sessions_.size() <= static_cast<std::size_t>(slot)) Sessions_.resize(slot + 1);
    Sessions_[slot] = NewSession_();
  }

  void DropSession(int slot) override { Sessions_[slot].reset(); }

  std::string Greeting(int slot) override {
    if constexpr (requires(Session & session) { session.Greeting(); })
      if (Sessions_[slot]) return Sessions_[slot]->Greeting();
    return {};
  }

  bool TakesInput() const override {
    return requires(Session & session, std::string_view data) {
      session.Receive(data);
    };
  }

  std::string Receive(int slot, std::string_view data) override {
    if constexpr (requires(Session & session) { session.Receive(data); })
      if (Sessions_[slot]) return Sessions_[slot]->Receive(data);
    return {};
  }

  Next After(int slot) const override {
    const Session* session = Sessions_[slot].get();
    if (!session) return Next::Stay;
    if constexpr (requires(const Session& s) { s.CutOff(); })
      if (session->CutOff()) return Next::CutOff;
    if constexpr (requires(const Session& s) { s.Finished(); })
      if (session->Finished()) return Next::Close;
    return Next::Stay;
  }

  int SlotToMakeRoom() const override {
    if constexpr (requires(const Session& s) { s.AwaitsRequest(); }) {
      int oldest = -1;
      for (int slot = 0; slot < SlotCount(); ++slot)
        if (Serves(slot) && Sessions_[slot] && Sessions_[slot]->AwaitsRequest() &&
            (oldest < 0 || AcceptOrder(slot) < AcceptOrder(oldest)))
          oldest = slot;
      return oldest;
    }
    return -1;
  }

  SessionMaker NewSession_;
  std::vector<std::unique_ptr<Session>> Sessions_;
};

}  // namespace posicast
