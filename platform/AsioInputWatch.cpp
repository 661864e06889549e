#include "platform/AsioInputWatch.h"

#include <asio/post.hpp>
#include <utility>

#include "common/ErrorReport.h"

namespace platform {

struct AsioInputWatch::State {
  explicit State(asio::io_context& io) : Stream(io) {}
  asio::posix::stream_descriptor Stream;
  AsioInputWatch* Owner = nullptr;
  bool Armed = false;
  // Counts arms and disarms: a completion of an older wait is ignored.
  unsigned long Generation = 0;
};

AsioInputWatch::AsioInputWatch(asio::io_context& io, std::function<int()> descriptor)
    : Descriptor_(std::move(descriptor)), State_(std::make_shared<State>(io)) {
  State_->Owner = this;
}

AsioInputWatch::~AsioInputWatch() {
  State_->Owner = nullptr;
  Forget();
}

// The device owns its descriptor: let go of it without closing it. Once
// let go, it is out of the event loop's set, so that input arriving while
// nobody waits for it wakes nobody.
void AsioInputWatch::Forget() {
  State_->Armed = false;
  ++State_->Generation;
  if (!State_->Stream.is_open()) return;
  asio::error_code ignored;
  State_->Stream.cancel(ignored);
  State_->Stream.release();
}

void AsioInputWatch::Arm() {
  if (State_->Armed) return;
  const int fd = Descriptor_();
  if (fd < 0) return;
  if (State_->Stream.is_open() && State_->Stream.native_handle() != fd) Forget();
  bool joined = true;
  if (!State_->Stream.is_open()) {
    // Joining the set reports input that is already waiting, too.
    asio::error_code error;
    State_->Stream.assign(fd, error);
    joined = !error;
  }
  State_->Armed = true;
  auto done = [state = std::weak_ptr<State>(State_),
               generation = State_->Generation](const asio::error_code& error) {
    const std::shared_ptr<State> s = state.lock();
    if (error || !s || s->Owner == nullptr || s->Generation != generation) return;
    s->Armed = false;
    AsioInputWatch* owner = s->Owner;
    common::RunGuarded([owner] {
      if (owner->OnReadable) owner->OnReadable();
    });
    // Armed again from inside OnReadable (raw mode): no input was missed,
    // since the loop has not looked at the set meanwhile. Otherwise the
    // ticks take over and the device leaves the set until the next Arm.
    if (s->Owner != nullptr && !s->Armed) s->Owner->Forget();
  };
  if (joined) {
    State_->Stream.async_wait(asio::posix::stream_descriptor::wait_read, std::move(done));
  } else {
    // A device the loop cannot watch is read on the ticks, as if polled.
    asio::post(State_->Stream.get_executor(),
               [done = std::move(done)] { done(asio::error_code()); });
  }
}

void AsioInputWatch::Disarm() {
  Forget();
}

}  // namespace platform
