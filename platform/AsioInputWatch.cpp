#include "AsioInputWatch.h"

#include <poll.h>

#include <asio/post.hpp>
#include <utility>

#include "ErrorReport.h"

namespace shared {

struct AsioInputWatch::State {
  explicit State(asio::io_context& io) : Stream(io) {}
  asio::posix::stream_descriptor Stream;
  AsioInputWatch* Owner = nullptr;
  bool Armed = false;
  // Counts arms and disarms: a completion of an older wait is ignored.
  unsigned long Generation = 0;
};

namespace {

bool ReadableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

AsioInputWatch::AsioInputWatch(asio::io_context& io, std::function<int()> descriptor)
    : Io_(io), Descriptor_(std::move(descriptor)), State_(std::make_shared<State>(io)) {
  State_->Owner = this;
}

AsioInputWatch::~AsioInputWatch() {
  State_->Owner = nullptr;
  Forget();
}

// The device owns its descriptor: let go of it without closing it.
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
  if (!State_->Stream.is_open()) {
    asio::error_code error;
    State_->Stream.assign(fd, error);
    if (error) return;
  }
  State_->Armed = true;
  auto done = [state = std::weak_ptr<State>(State_),
               generation = State_->Generation](const asio::error_code& error) {
    const std::shared_ptr<State> s = state.lock();
    if (error || !s || s->Owner == nullptr || s->Generation != generation) return;
    s->Armed = false;
    AsioInputWatch* owner = s->Owner;
    RunGuarded([owner] {
      if (owner->OnReadable) owner->OnReadable();
    });
  };
  // The reactor reports changes of readiness only: input that came while
  // nobody waited would not wake the wait, so look first.
  if (ReadableNow(fd))
    asio::post(Io_, [done = std::move(done)] { done(asio::error_code()); });
  else
    State_->Stream.async_wait(asio::posix::stream_descriptor::wait_read, std::move(done));
}

void AsioInputWatch::Disarm() {
  Forget();
}

}  // namespace shared
