// The beacon's TCP side: ten client slots, greeting, refusal, fan-out of
// lines and the goodbye, over small socket interfaces that the platform
// implements.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// A socket failure that is not a lost connection: listening, or a send
// that failed for another reason. The text names the failing step.
class ESocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IClientSocket {
 public:
  virtual ~IClientSocket() = default;
  // Queues data behind anything queued before and returns at once. A lost
  // connection closes the socket and raises OnSessionClosed before the call
  // returns; any other failure throws ESocketError.
  virtual void Send(std::string_view data) = 0;
  // Bytes queued but not yet taken by the operating system.
  virtual std::size_t BytesQueued() const = 0;
  // Dotted address and decimal port of the peer; "error" once the socket
  // has closed itself (a failed send, an abortive close).
  virtual std::string PeerAddr() const = 0;
  virtual std::string PeerPort() const = 0;
  // Hands queued bytes to the operating system, then closes abortively
  // (zero linger). Never raises OnSessionClosed.
  virtual void Abort() = 0;

  int Tag = -1;
  // Raised once when the peer closes or resets the connection, or a send
  // meets a connection error; the socket must outlive this call.
  std::function<void(IClientSocket& Sender, int Error)> OnSessionClosed;
};

class IListeningSocket {
 public:
  virtual ~IListeningSocket() = default;
  // Throws ESocketError naming the step ("Bind", "Listen") and the system error.
  virtual void Listen(const std::string& address, const std::string& port) = 0;
  // The next pending connection, or nullptr when accepting it failed.
  virtual std::unique_ptr<IClientSocket> Accept() = 0;
  // Destroys the socket once the current notification has returned.
  virtual void DisposeLater(std::unique_ptr<IClientSocket> socket) = 0;

  std::string Address = "0.0.0.0";
  std::string Port = "2947";
  // Raised once per pending connection.
  std::function<void(IListeningSocket& Sender, int Error)> OnSessionAvailable;
};

class TConnectionServer {
 public:
  static constexpr int SlotCount = 10;
  // A client that lets this much pile up unsent is cut off.
  static constexpr std::size_t MaxSendQueue = 1024 * 1024;

  explicit TConnectionServer(IListeningSocket& gpsDataOut);
  // Remaining clients are closed abortively, without "Disconnect" records.
  ~TConnectionServer();
  TConnectionServer(const TConnectionServer&) = delete;
  TConnectionServer& operator=(const TConnectionServer&) = delete;

  // Chooses the texts of greeting, refusal and goodbye; status mode when unset.
  std::function<bool()> RawMode;
  // "Accept", "Denied" and "Disconnect" records with their "from addr:port" text.
  std::function<void(const std::string& Kind, const std::string& Text)> OnConnectionRecord;

  void Listen();
  void GpsDataOutSessionAvailable(IListeningSocket& Sender, int Error);
  void SocketDisconnect(IClientSocket& Sender, int Error);
  void BroadcastLine(std::string_view line);
  void BroadcastGoodbye();

  int ActiveConnections() const { return ActiveConnections_; }
  const IClientSocket* ClientSlot(int index) const { return ClientSlots[index].get(); }

 private:
  bool IsRaw() const { return RawMode && RawMode(); }
  void Record(const std::string& kind, const IClientSocket& socket);
  // Sends line + CR LF; false when the client lost its slot meanwhile.
  bool SendTo(int slot, std::string_view line);
  void Release(int slot);
  void Refuse();

  IListeningSocket& GpsDataOut;
  std::array<std::unique_ptr<IClientSocket>, SlotCount> ClientSlots;
  int ActiveConnections_ = 0;
};
