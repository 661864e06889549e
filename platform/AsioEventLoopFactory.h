// The beacon's parts on an Asio io_context, without Qt: steady timers, a
// descriptor wait and the Asio sockets, with the termios device.
#pragma once

#include <asio/io_context.hpp>

#include "EventLoopFactory.h"

namespace shared {

class AsioEventLoopFactory final : public EventLoopFactory {
 public:
  explicit AsioEventLoopFactory(asio::io_context& io) : Io_(io) {}

  WatchedSerialDevice NewSerialDevice() override;
  std::unique_ptr<ITimer> NewTimer() override;
  std::unique_ptr<IListeningSocket> NewListeningSocket() override;

 private:
  asio::io_context& Io_;
};

}  // namespace shared
