// The display's side of the beacon connection: reconnecting, watching for
// silence, and cutting the received bytes into CR LF lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Clock.h"

// Socket states, in the order the client socket reports them.
enum class TSocketState {
  wsInvalidState,
  wsOpened,
  wsBound,
  wsConnecting,
  wsConnected,
  wsAccepting,
  wsListening,
  wsClosed
};

// A non-blocking TCP client socket, notifying on the main thread.
class IClientConnection {
 public:
  virtual ~IClientConnection() = default;

  // wsClosed whenever no connection exists and none is being made.
  virtual TSocketState State() const = 0;
  // Both accepted while the state is wsClosed.
  virtual void SetAddr(const std::string& addr) = 0;
  virtual void SetPort(const std::string& port) = 0;
  // Starts connecting and returns; progress comes through OnChangeState.
  // Throws when the host or port cannot be resolved; a refused attempt
  // ends, later, in wsClosed.
  virtual void Connect() = 0;
  // Copies at most size received bytes; 0 when the peer has closed,
  // negative on an error.
  virtual int Receive(char* buffer, int size) = 0;

  std::function<void(TSocketState oldState, TSocketState newState)> OnChangeState;
  // Fires while received bytes remain unread; bytes that came before the
  // peer closed are offered before the change to wsClosed.
  std::function<void()> OnDataAvailable;
};

class TClientLink {
 public:
  static constexpr int kReceiveSize = 2048;
  static constexpr std::uint32_t kReconnectEveryTicks = 10;
  static constexpr std::uint32_t kSilenceLimitMs = 10000;
  // Past this without a CR LF the pending text is rubbish, not a line.
  static constexpr std::size_t kPendingLimit = 65536;

  TClientLink(IClientConnection& connection, const IClock& clock);

  std::string GpsPort;
  std::string GpsAddr;
  // Kept across reconnects: the tail of a cut-off line joins the next bytes.
  std::string PendingData;
  std::uint32_t WatchDogCount = 0;
  // 0 until the first complete line.
  std::uint32_t LastLineTick = 0;

  // Each complete line, without its CR LF.
  std::function<void(const std::string& line)> OnLine;
  // The text for the connection-state label.
  std::function<void(const std::string& text)> OnStateText;

  void OpenGps();
  void tmWatchDogTimer();
  void GpsDataChangeState(TSocketState oldState, TSocketState newState);
  void GpsDataDataAvailable();

 private:
  void ShowState(const std::string& text);

  IClientConnection& GpsData_;
  const IClock& Clock_;
};
