// Timer on a QTimer of the main thread's event loop.
#pragma once

#include <QTimer>

#include "interfaces/Timer.h"

namespace platform {

class QtTimer final : public interfaces::Timer {
 public:
  QtTimer();
  void Start(unsigned intervalMs) override;
  void Stop() override;
  bool IsActive() const override;
  unsigned Interval() const override;

 private:
  QTimer Timer_;
};

}  // namespace platform
