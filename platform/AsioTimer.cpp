#include "platform/AsioTimer.h"

#include <chrono>

#include "common/ErrorReport.h"

namespace platform {

struct AsioTimer::State {
  explicit State(asio::io_context& io) : Timer(io) {}
  asio::steady_timer Timer;
  AsioTimer* Owner = nullptr;
  unsigned Interval = 0;
  bool Active = false;
  // Counts starts and stops: a completion of an older period is ignored.
  unsigned long Generation = 0;
  asio::steady_timer::time_point Due;
};

AsioTimer::AsioTimer(asio::io_context& io) : State_(std::make_shared<State>(io)) {
  State_->Owner = this;
}

AsioTimer::~AsioTimer() {
  State_->Owner = nullptr;
  try {
    State_->Timer.cancel();
  } catch (...) {
    // Only a broken reactor refuses a cancel; a destructor must not throw.
  }
}

void AsioTimer::Start(unsigned intervalMs) {
  State_->Timer.cancel();
  State_->Interval = intervalMs;
  State_->Active = true;
  ++State_->Generation;
  State_->Due = asio::steady_timer::clock_type::now() + std::chrono::milliseconds(intervalMs);
  Wait();
}

void AsioTimer::Stop() {
  State_->Active = false;
  ++State_->Generation;
  State_->Timer.cancel();
}

bool AsioTimer::IsActive() const {
  return State_->Active;
}

unsigned AsioTimer::Interval() const {
  return State_->Interval;
}

void AsioTimer::Wait() {
  State_->Timer.expires_at(State_->Due);
  State_->Timer.async_wait([state = std::weak_ptr<State>(State_),
                            generation = State_->Generation](const asio::error_code& error) {
    const std::shared_ptr<State> s = state.lock();
    if (error || !s || s->Owner == nullptr || s->Generation != generation) return;
    // The next period counts from this one's due time, so ticks do not
    // drift; after a long stall they resume from now instead of racing.
    const auto now = asio::steady_timer::clock_type::now();
    s->Due += std::chrono::milliseconds(s->Interval);
    if (s->Due <= now) s->Due = now + std::chrono::milliseconds(s->Interval);
    s->Owner->Wait();
    // OnTimer may stop or restart the timer.
    AsioTimer* owner = s->Owner;
    common::RunGuarded([owner] {
      if (owner->OnTimer) owner->OnTimer();
    });
  });
}

}  // namespace platform
