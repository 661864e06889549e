// InputWatch on a QSocketNotifier of the main thread's event loop.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "interfaces/InputWatch.h"

namespace platform {

class QtInputWatch final : public interfaces::InputWatch {
 public:
  // descriptor: the device's descriptor as it is now, -1 while closed.
  explicit QtInputWatch(std::function<int()> descriptor);
  ~QtInputWatch() override;
  QtInputWatch(const QtInputWatch&) = delete;
  QtInputWatch& operator=(const QtInputWatch&) = delete;

  void Arm() override;
  void Disarm() override;

 private:
  std::function<int()> Descriptor_;
  std::unique_ptr<QSocketNotifier> Notifier_;
};

}  // namespace platform
