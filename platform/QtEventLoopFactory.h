// The beacon's parts on Qt's event loop: QTimer, QSocketNotifier and
// QTcpServer, with the termios device.
#pragma once

#include "EventLoopFactory.h"

namespace shared {

class QtEventLoopFactory final : public EventLoopFactory {
 public:
  WatchedSerialDevice NewSerialDevice() override;
  std::unique_ptr<ITimer> NewTimer() override;
  std::unique_ptr<IListeningSocket> NewListeningSocket() override;
};

}  // namespace shared
