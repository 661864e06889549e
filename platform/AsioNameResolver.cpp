/*
 * Turns a host name into address texts with an asynchronous lookup and hands them to the caller's
 * done. Requests share one state and its generation, so several can be pending together, and
 * CancelAll drops them as a group without calling their done.
 */
#include "platform/AsioNameResolver.h"

#include <asio/ip/tcp.hpp>
#include <utility>

#include "common/ErrorReport.h"

namespace platform {

struct AsioNameResolver::State {
  explicit State(asio::io_context& io) : Resolver(io) {}
  asio::ip::tcp::resolver Resolver;
  // Counts cancellations: an answer to an older request is dropped.
  unsigned long Generation = 0;
};

AsioNameResolver::AsioNameResolver(asio::io_context& io) : State_(std::make_shared<State>(io)) {}

AsioNameResolver::~AsioNameResolver() {
  CancelAll();
}

void AsioNameResolver::CancelAll() {
  ++State_->Generation;
  State_->Resolver.cancel();
}

void AsioNameResolver::Resolve(const std::string& host, Done done) {
  std::weak_ptr<State> weak = State_;
  State_->Resolver.async_resolve(
      host, "", asio::ip::tcp::resolver::numeric_service,
      [weak, generation = State_->Generation, done = std::move(done)](
          const asio::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
        const std::shared_ptr<State> s = weak.lock();
        if (!s || s->Generation != generation) return;
        std::vector<std::string> addresses;
        if (!error)
          for (const auto& entry : results) {
            const std::string address = entry.endpoint().address().to_string();
            // Repeats are left out and the resolver's order is kept: A, B, A becomes A, B.
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
              addresses.push_back(address);
          }
        // An empty reason means success with at least one address; a lookup that succeeds without
        // results is reported as a failure.
        const std::string reason =
            error ? error.message() : (addresses.empty() ? "no address" : "");
        common::RunGuarded([&] { done(addresses, reason); });
      });
}

}  // namespace platform
