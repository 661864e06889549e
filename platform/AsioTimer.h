// Timer on an Asio steady timer of the program's io_context.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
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
  // Makes sure that a wait ends no later than the due time.
  void CoverDue();
  // A wait for the period after the due one, queued while it is not the
  // reactor's earliest.
  void QueueNextPeriod();
  void WaitUntil(int index, std::chrono::steady_clock::time_point end);

  // Shared with the pending waits, so that a wait that completes after the
  // timer is gone finds nothing to call.
  std::shared_ptr<State> State_;
};

}  // namespace platform
