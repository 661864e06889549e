// SIGINT, SIGTERM and SIGHUP, turned into a call on the event loop: the
// handler only writes a byte into a pipe. The call also comes from inside
// a modal box's event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

namespace platform {

// One at a time: the signal handler knows a single pipe.
class StopSignals final : public QObject {
 public:
  explicit StopSignals(std::function<void()> onStop);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void()> OnStop_;
  int Pipe_[2] = {-1, -1};
  QSocketNotifier* Notifier_ = nullptr;
};

}  // namespace platform
