// NameResolver on QHostInfo: Qt resolves on its own thread pool and
// answers on the main thread.
#pragma once

#include <QObject>

#include <memory>

#include "interfaces/NameResolver.h"

namespace platform {

class QtNameResolver final : public interfaces::NameResolver {
 public:
  QtNameResolver();
  ~QtNameResolver() override;
  QtNameResolver(const QtNameResolver&) = delete;
  QtNameResolver& operator=(const QtNameResolver&) = delete;

  void Resolve(const std::string& host, Done done) override;
  void CancelAll() override;

 private:
  // The receiver of the answers: deleting it drops those still to come.
  std::unique_ptr<QObject> Context_;
  unsigned long Generation_ = 0;
  // Non-zero once the resolver is gone.
  std::shared_ptr<int> Alive_ = std::make_shared<int>(0);
};

}  // namespace platform
