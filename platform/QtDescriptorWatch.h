// DescriptorWatch on two QSocketNotifiers of the main thread's event loop.
#pragma once

#include <QSocketNotifier>

#include <memory>

#include "interfaces/DescriptorWatch.h"

namespace platform {

class QtDescriptorWatch final : public interfaces::DescriptorWatch {
 public:
  QtDescriptorWatch() = default;
  ~QtDescriptorWatch() override;
  QtDescriptorWatch(const QtDescriptorWatch&) = delete;
  QtDescriptorWatch& operator=(const QtDescriptorWatch&) = delete;

  void Watch(int descriptor, bool readable, bool writable) override;
  void Stop() override;

 private:
  // Turns both notifiers off before calling OnReady, so each report needs a new call of Watch to
  // get another.
  void Fired(bool readable, bool writable);

  // Made and dropped together with Write_, both on the same descriptor, so checking this one is
  // enough.
  std::unique_ptr<QSocketNotifier> Read_;
  std::unique_ptr<QSocketNotifier> Write_;
};

}  // namespace platform
