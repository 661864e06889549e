#include "platform/AsioTimer.h"

#include <chrono>

#include "common/ErrorReport.h"

namespace platform {

namespace {

using Clock = asio::steady_timer::clock_type;

}  // namespace

// The reactor keeps one system timer for all of its timers and sets it
// again whenever the earliest one changes. So that a running timer costs
// no system call of its own per period: each period's wait is queued one
// period ahead, behind the one that is due first; a restart or a stop keeps
// the waits in flight, and a wait that ends before the due time only checks it.
struct AsioTimer::State {
  struct Wait {
    explicit Wait(asio::io_context& io) : Timer(io) {}
    asio::steady_timer Timer;
    bool InFlight = false;
    Clock::time_point End;
    // Counts the waits: the completion of a replaced wait is ignored.
    unsigned long Id = 0;
  };

  explicit State(asio::io_context& io) : Waits{Wait(io), Wait(io)} {}
  Wait Waits[2];
  AsioTimer* Owner = nullptr;
  unsigned Interval = 0;
  bool Active = false;
  // When OnTimer is next due.
  Clock::time_point Due;
};

AsioTimer::AsioTimer(asio::io_context& io) : State_(std::make_shared<State>(io)) {
  State_->Owner = this;
}

AsioTimer::~AsioTimer() {
  State_->Owner = nullptr;
  try {
    for (State::Wait& wait : State_->Waits) wait.Timer.cancel();
  } catch (...) {
    // Only a broken reactor refuses a cancel; a destructor must not throw.
  }
}

void AsioTimer::Start(unsigned intervalMs) {
  State_->Interval = intervalMs;
  State_->Active = true;
  State_->Due = Clock::now() + std::chrono::milliseconds(intervalMs);
  CoverDue();
}

void AsioTimer::Stop() {
  State_->Active = false;
  // The wait for the due time stays, for a restart to use; the one queued
  // ahead would only wake the loop once more.
  for (State::Wait& wait : State_->Waits) {
    if (!wait.InFlight || wait.End <= State_->Due) continue;
    wait.InFlight = false;
    ++wait.Id;
    wait.Timer.cancel();
  }
}

bool AsioTimer::IsActive() const {
  return State_->Active;
}

unsigned AsioTimer::Interval() const {
  return State_->Interval;
}

void AsioTimer::CoverDue() {
  State::Wait* free = nullptr;
  State::Wait* latest = nullptr;
  for (State::Wait& wait : State_->Waits) {
    if (wait.InFlight && wait.End <= State_->Due) return;
    if (!wait.InFlight) free = &wait;
    if (latest == nullptr || wait.End > latest->End) latest = &wait;
  }
  WaitUntil(free != nullptr ? static_cast<int>(free - State_->Waits)
                            : static_cast<int>(latest - State_->Waits),
            State_->Due);
}

void AsioTimer::QueueNextPeriod() {
  const Clock::time_point next = State_->Due + std::chrono::milliseconds(State_->Interval);
  for (State::Wait& wait : State_->Waits)
    if (wait.InFlight && wait.End > State_->Due && wait.End <= next) return;
  for (State::Wait& wait : State_->Waits)
    if (!wait.InFlight) {
      WaitUntil(static_cast<int>(&wait - State_->Waits), next);
      return;
    }
}

void AsioTimer::WaitUntil(int index, std::chrono::steady_clock::time_point end) {
  State::Wait& wait = State_->Waits[index];
  wait.InFlight = true;
  wait.End = end;
  wait.Timer.expires_at(end);
  wait.Timer.async_wait(
      [state = std::weak_ptr<State>(State_), index, id = ++wait.Id](const asio::error_code& error) {
        const std::shared_ptr<State> s = state.lock();
        if (!s || s->Waits[index].Id != id) return;
        s->Waits[index].InFlight = false;
        if (error || s->Owner == nullptr || !s->Active) return;
        const auto now = Clock::now();
        if (now < s->Due) {
          s->Owner->CoverDue();  // restarted meanwhile
          return;
        }
        // The next period counts from this one's due time, so ticks do not
        // drift; after a long stall they resume from now instead of racing.
        s->Due += std::chrono::milliseconds(s->Interval);
        if (s->Due <= now) s->Due = now + std::chrono::milliseconds(s->Interval);
        AsioTimer* owner = s->Owner;
        common::RunGuarded([owner] {
          if (owner->OnTimer) owner->OnTimer();
        });
        // OnTimer may have stopped or restarted the timer, or destroyed it.
        if (s->Owner == nullptr || !s->Active) return;
        s->Owner->CoverDue();
        s->Owner->QueueNextPeriod();
      });
}

}  // namespace platform
