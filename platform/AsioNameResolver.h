// NameResolver on Asio's resolver: the system's resolver runs on Asio's
// own background thread, the answer comes back on the io_context.
#pragma once

#include <asio/io_context.hpp>

#include <memory>

#include "interfaces/NameResolver.h"

namespace platform {

class AsioNameResolver final : public interfaces::NameResolver {
 public:
  explicit AsioNameResolver(asio::io_context& io);
  ~AsioNameResolver() override;
  AsioNameResolver(const AsioNameResolver&) = delete;
  AsioNameResolver& operator=(const AsioNameResolver&) = delete;

  void Resolve(const std::string& host, Done done) override;
  void CancelAll() override;

 private:
  struct State;
  std::shared_ptr<State> State_;
};

}  // namespace platform
