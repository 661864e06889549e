// DescriptorWatch on the program's io_context. Asio's reactor reports
// changes of readiness only, so a poll with no timeout tells first what is
// ready already: the watch then reports it as the loop's next handler.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <memory>

#include "interfaces/DescriptorWatch.h"

namespace platform {

class AsioDescriptorWatch final : public interfaces::DescriptorWatch {
 public:
  explicit AsioDescriptorWatch(asio::io_context& io);
  ~AsioDescriptorWatch() override;
  AsioDescriptorWatch(const AsioDescriptorWatch&) = delete;
  AsioDescriptorWatch& operator=(const AsioDescriptorWatch&) = delete;

  void Watch(int descriptor, bool readable, bool writable) override;
  void Stop() override;

 private:
  struct State;
  std::shared_ptr<State> State_;
};

}  // namespace platform
