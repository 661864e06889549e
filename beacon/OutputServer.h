// The listener of an output beside the main port (nmeaport, jsonport): its
// own client limit, the same non-blocking sends and send-queue bound as the
// main port, no greeting of its own, a graceful close. What each client
// gets is its session's business; this class only moves the bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/ConnectionServer.h"
#include "interfaces/ListeningSocket.h"

namespace posicast {

// One client's logic, bytes in and bytes out.
class OutputSession {
 public:
  virtual ~OutputSession() = default;
  // Sent once, right after the connection is accepted.
  virtual std::string Greeting() { return {}; }
  // What the client sent, and what goes back. Unused: input is dropped.
  virtual std::string Receive(std::string_view) { return {}; }
  // The client broke the session's rules: it is cut off.
  virtual bool CutOff() const { return false; }
  // What goes to the client at the server's tick, elapsedMs after the
  // one before (see Tick).
  virtual std::string Tick(unsigned /*elapsedMs*/) { return {}; }
  // The session has said all it will: the connection is closed gracefully
  // once what it sent last is out.
  virtual bool Finished() const { return false; }
};

class OutputServer {
 public:
  // A client that lets this much pile up unsent is cut off, as on the main port.
  static constexpr std::size_t kMaxSendQueue = ConnectionServer::kMaxSendQueue;
  static constexpr int kCloseGraceMs = 2000;

  using SessionMaker = std::function<std::unique_ptr<OutputSession>()>;
  OutputServer(interfaces::ListeningSocket& listener, SessionMaker newSession);
  // The remaining clients are closed gracefully, without waiting.
  ~OutputServer();
  OutputServer(const OutputServer&) = delete;
  OutputServer& operator=(const OutputServer&) = delete;

  // Clients beyond this many are closed as soon as they are accepted,
  // after FullAnswer (nothing when empty).
  int MaxClients = 10;
  std::string FullAnswer;
  // Refused clients kept until they close, so that FullAnswer reaches them
  // even while they still send; the rest are released at once.
  static constexpr std::size_t kMaxRefusedWaiting = 32;
  // The number of clients changed (one accepted, or gone ones disposed of).
  std::function<void()> OnClientsChanged;

  // Listens on the listener's Address and Port; throws SocketError.
  void Listen();
  // Sends each client what `output` makes of its session (nothing for "").
  void SendEach(const std::function<std::string(OutputSession&)>& output);
  void Broadcast(std::string_view data);
  // Sends each client what its session's Tick makes, for sessions that
  // count time.
  void Tick(unsigned elapsedMs);
  int ClientCount() const;
  // Whether the session of a client still connected passes the test.
  bool AnySession(const std::function<bool(const OutputSession&)>& test) const;

 private:
  struct Client {
    std::unique_ptr<interfaces::ClientSocket> Socket;
    std::unique_ptr<OutputSession> Session;
    bool Gone = false;
    bool Closing = false;
  };

  void Accept();
  void Received(Client& client, std::string_view data);
  // Sends, and cuts off a client whose queue grew past the bound.
  static void SendTo(Client& client, std::string_view data);
  static void CutOff(Client& client);
  // Cuts off or closes a client as its session says, after a send.
  static void Follow(Client& client);
  void Refuse(std::unique_ptr<interfaces::ClientSocket> socket);
  void Lost(Client& client);
  // Disposes of the clients that are gone, unless a pass over them runs.
  void Sweep();

  interfaces::ListeningSocket& Listener_;
  SessionMaker NewSession_;
  std::vector<std::unique_ptr<Client>> Clients_;
  std::vector<std::unique_ptr<interfaces::ClientSocket>> Refused_;
  int Passes_ = 0;
};

}  // namespace posicast
