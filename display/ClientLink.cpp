#include "display/ClientLink.h"

#include <array>

#include "common/ScopeExit.h"

namespace posiview {

using namespace interfaces;
using namespace common;

ClientLink::ClientLink(ClientConnection& connection, const Clock& clock)
    : Connection_(connection), Clock_(clock) {}

void ClientLink::ShowState(const std::string& text) const {
  if (OnStateText) OnStateText(text);
}

void ClientLink::Connect() {
  if (Connection_.State() != SocketState::Closed) return;
  Connection_.SetPort(Port);
  Connection_.SetAddr(Address);
  Connection_.Connect();
}

void ClientLink::CheckConnection() {
  // The tick counts even when the attempt throws, so a failing host is
  // tried once in ten ticks, not on every tick.
  {
    const ScopeExit countTick([this] { ++WatchDogCount; });
    if (WatchDogCount % kReconnectEveryTicks == 0 && Connection_.State() == SocketState::Closed)
      Connect();
  }
  if (LastLineTime && Clock_.Steady() - *LastLineTime > kSilenceLimit) ShowState("timeout");
}

void ClientLink::ConnectionStateChanged(SocketState /*oldState*/, SocketState newState) {
  switch (newState) {
    case SocketState::Opened:
      ShowState("port opened");
      break;
    case SocketState::Connecting:
      ShowState("trying connection");
      break;
    case SocketState::Connected:
      // Silence counts from the connection: a beacon that accepts and never
      // speaks times out like one that stopped speaking.
      LastLineTime = Clock_.Steady();
      ShowState("connected");
      break;
    case SocketState::Closed:
      ShowState("connection closed");
      break;
  }
}

void ClientLink::ReadAvailable() {
  std::array<char, kReceiveSize> buffer;
  const int count = Connection_.Receive(buffer.data(), kReceiveSize);
  if (count <= 0) return;
  PendingData.append(buffer.data(), static_cast<std::size_t>(count));

  // The line leaves PendingData before it is handed on, so PendingData is
  // consistent whatever the handler does.
  for (std::size_t end; (end = PendingData.find("\r\n")) != std::string::npos;) {
    const std::string line = PendingData.substr(0, end);
    PendingData.erase(0, end + 2);
    if (OnLine) OnLine(line);
    LastLineTime = Clock_.Steady();
  }

  if (PendingData.size() > kPendingLimit) {
    // Keep a trailing CR: its LF may be the first byte of the next read.
    const bool endsInCr = PendingData.back() == '\r';
    PendingData.clear();
    if (endsInCr) PendingData = "\r";
  }
}

}  // namespace posiview
