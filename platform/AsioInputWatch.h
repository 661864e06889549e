// InputWatch on the program's io_context: waits for the device's
// descriptor to become readable without taking it over. The descriptor is
// in the loop's set only while a wait is armed: the reactor reports every
// change of readiness of what is in its set, and input that nobody waits
// for must not wake the program.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <functional>
#include <memory>

#include "interfaces/InputWatch.h"

namespace platform {

class AsioInputWatch final : public interfaces::InputWatch {
 public:
  // descriptor: the device's descriptor as it is now, -1 while closed.
  AsioInputWatch(asio::io_context& io, std::function<int()> descriptor);
  ~AsioInputWatch() override;
  AsioInputWatch(const AsioInputWatch&) = delete;
  AsioInputWatch& operator=(const AsioInputWatch&) = delete;

  void Arm() override;
  void Disarm() override;

 private:
  struct State;
  void Forget();

  std::function<int()> Descriptor_;
  std::shared_ptr<State> State_;
};

}  // namespace platform
