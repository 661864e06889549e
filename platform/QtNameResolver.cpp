/*
 * Looks host names up without blocking the caller and answers with a list of address texts and a
 * reason, which is empty when the lookup gave at least one address without error. Each Resolve
 * takes along the current generation, so a later CancelAll silences it.
 */
#include "platform/QtNameResolver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>
#include <utility>

#include "common/ErrorReport.h"

namespace platform {

QtNameResolver::QtNameResolver() : Context_(std::make_unique<QObject>()) {}

QtNameResolver::~QtNameResolver() {
  ++*Alive_;
}

// CancelAll may come from inside an answer: the old receiver goes later,
// and the generation keeps its queued answers out.
void QtNameResolver::CancelAll() {
  ++Generation_;
  Context_.release()->deleteLater();
  Context_ = std::make_unique<QObject>();
}

void QtNameResolver::Resolve(const std::string& host, Done done) {
  QHostInfo::lookupHost(
      QString::fromStdString(host), Context_.get(),
      [done = std::move(done), alive = Alive_, generation = Generation_,
       resolver = this](const QHostInfo& info) {
        // The counter is shared with the lambda and is tested first, because Generation_ can be
        // read only while the resolver still exists.
        if (*alive != 0 || resolver->Generation_ != generation) return;
        std::vector<std::string> addresses;
        for (const QHostAddress& address : info.addresses()) {
          QHostAddress plain = address;
          // Without its scope fe80::1%eth0 becomes fe80::1, so one address seen on two interfaces
          // is listed once.
          plain.setScopeId({});
          const std::string text = plain.toString().toStdString();
          if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
        }
        std::string reason;
        if (info.error() != QHostInfo::NoError)
          reason = info.errorString().toStdString();
        else if (addresses.empty())
          reason = "no address";
        common::RunGuarded([&] { done(addresses, reason); });
      });
}

}  // namespace platform
