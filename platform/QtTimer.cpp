#include "QtTimer.h"

#include "ErrorReport.h"

TQtTimer::TQtTimer() {
  Timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Timer_, &QTimer::timeout, [this] {
    RunGuarded([this] {
      if (OnTimer) OnTimer();
    });
  });
}

void TQtTimer::Start(unsigned intervalMs) {
  Timer_.start(static_cast<int>(intervalMs));
}
void TQtTimer::Stop() {
  Timer_.stop();
}
bool TQtTimer::IsActive() const {
  return Timer_.isActive();
}
unsigned TQtTimer::Interval() const {
  return static_cast<unsigned>(Timer_.interval());
}
