#include "platform/QtDescriptorWatch.h"

#include "common/ErrorReport.h"

namespace platform {

QtDescriptorWatch::~QtDescriptorWatch() {
  Stop();
}

// Stop may come from inside a notifier's own signal: deleted later.
void QtDescriptorWatch::Stop() {
  for (std::unique_ptr<QSocketNotifier>* notifier : {&Read_, &Write_}) {
    if (!*notifier) continue;
    (*notifier)->setEnabled(false);
    (*notifier)->disconnect();
    notifier->release()->deleteLater();
  }
}

void QtDescriptorWatch::Watch(int descriptor, bool readable, bool writable) {
  if (Read_ && Read_->socket() != descriptor) Stop();
  if (descriptor < 0) return;
  if (!Read_) {
    Read_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    Write_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
    QObject::connect(Read_.get(), &QSocketNotifier::activated, [this] { Fired(true, false); });
    QObject::connect(Write_.get(), &QSocketNotifier::activated, [this] { Fired(false, true); });
  }
  // Notifiers report for as long as the descriptor is ready: level, as
  // the interface wants.
  Read_->setEnabled(readable);
  Write_->setEnabled(writable);
}

void QtDescriptorWatch::Fired(bool readable, bool writable) {
  Read_->setEnabled(false);
  Write_->setEnabled(false);
  common::RunGuarded([this, readable, writable] {
    if (OnReady) OnReady(readable, writable);
  });
}

}  // namespace platform
