#include "beacon/outputs/WebOutput.h"

#include <memory>

#include "beacon/outputs/HttpSession.h"

namespace posicast {

WebOutput::WebOutput(interfaces::ListeningSocket& listener, interfaces::Timer& tick,
                     const GpsdFeed& feed, int maxClients, const std::vector<std::string>& hosts)
    : Feed_(feed), Hosts_(hosts), Tick_(tick), Server_(listener, maxClients, [this] {
        return std::make_unique<HttpSession>(Feed_, Hosts_);
      }) {
  Server_.Refusal = HttpSession::BusyAnswer();
  Server_.SetEvents(this);
  Tick_.OnTimer = [this] { Ticked(); };
}

WebOutput::~WebOutput() {
  Tick_.Stop();
  Tick_.OnTimer = nullptr;
  Server_.SetEvents(nullptr);
}

void WebOutput::Report(const FixDetails& epoch) {
  // Nobody streaming, nothing to make: pages and one-off requests read
  // the last epoch when they ask.
  if (!Server_.AnySession([](const HttpSession& session) { return session.Streaming(); })) return;
  // Made once for every stream: the JSON is most of the cost.
  const std::string event = EpochEvent(Feed_, epoch);
  Server_.SendEach([&event](HttpSession& session) { return session.Report(event); });
}

void WebOutput::Ticked() {
  Server_.Tick(Tick_.Interval());
  Pace();
}

void WebOutput::Pace() {
  if (Server_.ClientCount() == 0) {
    Tick_.Stop();
    return;
  }
  const bool awaiting =
      Server_.AnySession([](const HttpSession& session) { return session.AwaitsRequest(); });
  const unsigned interval = awaiting ? kRequestTickMs : kStreamTickMs;
  if (!Tick_.IsActive() || Tick_.Interval() != interval) Tick_.Start(interval);
}

}  // namespace posicast
