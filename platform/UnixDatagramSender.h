// DatagramSender on a POSIX Unix-domain datagram socket, opened at the
// first Send: a beacon that sends nothing holds no socket.
#pragma once

#include <string>
#include <string_view>

#include "interfaces/DatagramSender.h"

namespace platform {

class UnixDatagramSender final : public interfaces::DatagramSender {
 public:
  UnixDatagramSender() = default;
  ~UnixDatagramSender() override;
  UnixDatagramSender(const UnixDatagramSender&) = delete;
  UnixDatagramSender& operator=(const UnixDatagramSender&) = delete;

  std::string Send(const std::string& path, std::string_view datagram) override;

 private:
  int Fd_ = -1;
};

}  // namespace platform
