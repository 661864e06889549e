// The beacon's parts on Qt's event loop: QTimer, QSocketNotifier and
// QTcpServer, with the termios device.
#pragma once

#include "interfaces/EventLoopFactory.h"

namespace platform {

class QtEventLoopFactory final : public interfaces::EventLoopFactory {
 public:
  interfaces::WatchedSerialDevice NewSerialDevice() override;
  std::unique_ptr<interfaces::Timer> NewTimer() override;
  std::unique_ptr<interfaces::ListeningSocket> NewListeningSocket() override;
  std::unique_ptr<interfaces::DescriptorWatch> NewDescriptorWatch() override;
  std::unique_ptr<interfaces::NameResolver> NewNameResolver() override;
};

}  // namespace platform
