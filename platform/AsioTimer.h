// Timer on an Asio steady timer of the program's io_context.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

#include "interfaces/Timer.h"

namespace platform {

class AsioTimer final : public interfaces::Timer {
 public:
  explicit AsioTimer(asio::io_context& io);
  ~AsioTimer() override;
  AsioTimer(const AsioTimer&) = delete;
  AsioTimer& operator=(const AsioTimer&) = delete;

  void Start(unsigned intervalMs) override;
  void Stop() override;
  bool IsActive() const override;
  unsigned Interval() const override;

 private:
  struct State;
  void Wait();

  // Shared with the pending wait, so that a wait that completes after the
  // timer is gone finds nothing to call.
  std::shared_ptr<State> State_;
};

}  // namespace platform
