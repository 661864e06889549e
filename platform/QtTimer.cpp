/*
 * Passes each timeout of a repeating QTimer to OnTimer under RunGuarded, looking the handler up at
 * that moment, so it may be set or replaced after construction.
 */
#include "platform/QtTimer.h"

#include "common/ErrorReport.h"

namespace platform {

QtTimer::QtTimer() {
  Timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Timer_, &QTimer::timeout, [this] {
    common::RunGuarded([this] {
      if (OnTimer) OnTimer();
    });
  });
}

void QtTimer::Start(unsigned intervalMs) {
  Timer_.start(static_cast<int>(intervalMs));
}
void QtTimer::Stop() {
  Timer_.stop();
}
bool QtTimer::IsActive() const {
  return Timer_.isActive();
}
unsigned QtTimer::Interval() const {
  return static_cast<unsigned>(Timer_.interval());
}

}  // namespace platform
