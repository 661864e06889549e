// NameResolver on glibc's getaddrinfo_a: the lookup runs on the C
// library's own thread, which only writes to an eventfd; the answer is
// taken on the main thread when the descriptor watch says so. For an event
// loop without locks (the headless beacon's io_context), whose own
// resolver would need them.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "interfaces/DescriptorWatch.h"
#include "interfaces/NameResolver.h"

namespace platform {

class PosixNameResolver final : public interfaces::NameResolver {
 public:
  explicit PosixNameResolver(std::unique_ptr<interfaces::DescriptorWatch> watch);
  ~PosixNameResolver() override;
  PosixNameResolver(const PosixNameResolver&) = delete;
  PosixNameResolver& operator=(const PosixNameResolver&) = delete;

  void Resolve(const std::string& host, Done done) override;
  void CancelAll() override;

 private:
  struct Request;
  void Collect();
  void Watch();

  std::unique_ptr<interfaces::DescriptorWatch> Watch_;
  int Event_ = -1;
  std::list<std::unique_ptr<Request>> Requests_;
};

}  // namespace platform
