#include "ClientLink.h"

#include <array>

#include "ScopeExit.h"

namespace posiview {

using namespace shared;

TClientLink::TClientLink(IClientConnection& connection, const IClock& clock)
    : GpsData_(connection), Clock_(clock) {}

void TClientLink::ShowState(const std::string& text) const {
  if (OnStateText) OnStateText(text);
}

void TClientLink::OpenGps() {
  if (GpsData_.State() != TSocketState::wsClosed) return;
  GpsData_.SetPort(GpsPort);
  GpsData_.SetAddr(GpsAddr);
  GpsData_.Connect();
}

void TClientLink::tmWatchDogTimer() {
  // The tick counts even when the attempt throws, so a failing host is
  // tried once in ten ticks, not on every tick.
  {
    const ScopeExit countTick([this] { ++WatchDogCount; });
    if (WatchDogCount % kReconnectEveryTicks == 0 && GpsData_.State() == TSocketState::wsClosed)
      OpenGps();
  }
  // Unsigned arithmetic keeps the interval right across the counter's wrap.
  if (LastLineTick != 0 && Clock_.TickCount() - LastLineTick > kSilenceLimitMs)
    ShowState("timeout");
}

void TClientLink::GpsDataChangeState(TSocketState /*oldState*/, TSocketState newState) {
  switch (newState) {
    case TSocketState::wsOpened:
      ShowState("port opened");
      break;
    case TSocketState::wsConnecting:
      ShowState("trying connection");
      break;
    case TSocketState::wsConnected:
      // Silence counts from the connection: a beacon that accepts and never
      // speaks times out like one that stopped speaking.
      LastLineTick = Clock_.TickCount();
      ShowState("connected");
      break;
    case TSocketState::wsClosed:
      ShowState("connection closed");
      break;
  }
}

void TClientLink::GpsDataDataAvailable() {
  std::array<char, kReceiveSize> buffer;
  const int count = GpsData_.Receive(buffer.data(), kReceiveSize);
  if (count <= 0) return;
  PendingData.append(buffer.data(), static_cast<std::size_t>(count));

  // The line leaves PendingData before it is handed on, so PendingData is
  // consistent whatever the handler does.
  for (std::size_t end; (end = PendingData.find("\r\n")) != std::string::npos;) {
    const std::string line = PendingData.substr(0, end);
    PendingData.erase(0, end + 2);
    if (OnLine) OnLine(line);
    LastLineTick = Clock_.TickCount();
  }

  if (PendingData.size() > kPendingLimit) {
    // Keep a trailing CR: its LF may be the first byte of the next read.
    const bool endsInCr = PendingData.back() == '\r';
    PendingData.clear();
    if (endsInCr) PendingData = "\r";
  }
}

}  // namespace posiview
