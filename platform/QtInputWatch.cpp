#include "platform/QtInputWatch.h"

#include <utility>

#include "common/ErrorReport.h"

namespace platform {

QtInputWatch::QtInputWatch(std::function<int()> descriptor) : Descriptor_(std::move(descriptor)) {}

QtInputWatch::~QtInputWatch() = default;

void QtInputWatch::Arm() {
  const int fd = Descriptor_();
  if (fd < 0) return;
  // A device opened again may have another descriptor.
  if (!Notifier_ || Notifier_->socket() != fd) {
    Notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [this] {
      // The notifier fires for as long as input waits; once is enough.
      Notifier_->setEnabled(false);
      common::RunGuarded([this] {
        if (OnReadable) OnReadable();
      });
    });
  }
  Notifier_->setEnabled(true);
}

void QtInputWatch::Disarm() {
  if (Notifier_) Notifier_->setEnabled(false);
}

}  // namespace platform
