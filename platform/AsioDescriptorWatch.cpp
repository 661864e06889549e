/*
 * Reports once per Watch call that a borrowed descriptor is ready, through OnReady on the
 * io_context. Watch drops the previous request, asks poll for the present state, then either posts
 * the answer or leaves waits with Asio. Both routes end in one handler, which compares generations
 * before it calls the owner. Handlers hold the state weakly, so they may still run after the watch
 * is destroyed.
 */
#include "platform/AsioDescriptorWatch.h"

#include <poll.h>

#include <asio/post.hpp>

#include "common/ErrorReport.h"

namespace platform {

struct AsioDescriptorWatch::State {
  explicit State(asio::io_context& io) : Stream(io) {}
  asio::posix::stream_descriptor Stream;
  AsioDescriptorWatch* Owner = nullptr;
  // Counts watches: a completion of an older one is ignored.
  unsigned long Generation = 0;
};

AsioDescriptorWatch::AsioDescriptorWatch(asio::io_context& io)
    : State_(std::make_shared<State>(io)) {
  State_->Owner = this;
}

AsioDescriptorWatch::~AsioDescriptorWatch() {
  Stop();
  State_->Owner = nullptr;
}

void AsioDescriptorWatch::Stop() {
  // Cancelling cannot recall a handler already queued with success; the new number makes it return
  // without calling OnReady.
  ++State_->Generation;
  if (!State_->Stream.is_open()) return;
  asio::error_code ignored;
  State_->Stream.cancel(ignored);
  // The library that opened the descriptor closes it.
  State_->Stream.release();
}

void AsioDescriptorWatch::Watch(int descriptor, bool readable, bool writable) {
  if (State_->Stream.is_open() && State_->Stream.native_handle() != descriptor) Stop();
  if (State_->Stream.is_open()) {
    asio::error_code ignored;
    State_->Stream.cancel(ignored);
  }
  const unsigned long generation = ++State_->Generation;
  if (descriptor < 0 || (!readable && !writable)) return;
  if (!State_->Stream.is_open()) {
    asio::error_code error;
    State_->Stream.assign(descriptor, error);
    if (error) return;
  }
  std::weak_ptr<State> weak = State_;
  auto done = [weak, generation](bool r, bool w) {
    const std::shared_ptr<State> s = weak.lock();
    if (!s || s->Owner == nullptr || s->Generation != generation) return;
    // With both directions waiting, the first to complete moves the number on, say from 5 to 6,
    // and the other then finds its 5 outdated. This comes before OnReady, so that a Watch made
    // inside it keeps a valid number.
    ++s->Generation;  // once per Watch
    AsioDescriptorWatch* owner = s->Owner;
    common::RunGuarded([owner, r, w] {
      if (owner->OnReady) owner->OnReady(r, w);
    });
  };
  pollfd probe{descriptor, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)),
               0};
  if (::poll(&probe, 1, 0) > 0) {
    // An error or hang-up counts as ready in each direction asked for: watched for reading only,
    // it gives r true and w false.
    const bool failed = (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    const bool r = readable && (failed || (probe.revents & POLLIN) != 0);
    const bool w = writable && (failed || (probe.revents & POLLOUT) != 0);
    asio::post(State_->Stream.get_executor(), [done, r, w] { done(r, w); });
    return;
  }
  if (readable)
    State_->Stream.async_wait(asio::posix::stream_descriptor::wait_read,
                              [done](const asio::error_code& error) {
                                if (!error) done(true, false);
                              });
  if (writable)
    State_->Stream.async_wait(asio::posix::stream_descriptor::wait_write,
                              [done](const asio::error_code& error) {
                                if (!error) done(false, true);
                              });
}

}  // namespace platform
