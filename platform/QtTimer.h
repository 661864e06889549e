// ITimer on a QTimer of the main thread's event loop.
#pragma once

#include <QTimer>

#include "Timer.h"

namespace shared {

class QtTimer final : public ITimer {
 public:
  QtTimer();
  void Start(unsigned intervalMs) override;
  void Stop() override;
  bool IsActive() const override;
  unsigned Interval() const override;

 private:
  QTimer Timer_;
};

}  // namespace shared
