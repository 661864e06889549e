// The beacon's parts on an Asio io_context, without Qt: steady timers, a
// descriptor wait and the Asio sockets, with the termios device.
#pragma once

#include <asio/io_context.hpp>

#include "interfaces/EventLoopFactory.h"

namespace platform {

class AsioEventLoopFactory final : public interfaces::EventLoopFactory {
 public:
  explicit AsioEventLoopFactory(asio::io_context& io) : Io_(io) {}

  interfaces::WatchedSerialDevice NewSerialDevice() override;
  std::unique_ptr<interfaces::Timer> NewTimer() override;
  std::unique_ptr<interfaces::ListeningSocket> NewListeningSocket() override;
  std::unique_ptr<interfaces::DescriptorWatch> NewDescriptorWatch() override;
  std::unique_ptr<interfaces::NameResolver> NewNameResolver() override;

 private:
  asio::io_context& Io_;
};

}  // namespace platform
