/*
 * Serves HTTP sessions from one OutputServer and runs the shared tick only while its client count
 * is above zero.
 */
#include "beacon/WebOutput.h"

#include <memory>

#include "beacon/HttpSession.h"

namespace posicast {

WebOutput::WebOutput(interfaces::ListeningSocket& listener, interfaces::Timer& tick,
                     const GpsdFeed& feed, int maxClients)
    : Tick_(tick), Server_(listener, [&feed] { return std::make_unique<HttpSession>(feed); }) {
  Server_.MaxClients = maxClients;
  Server_.FullAnswer = HttpSession::BusyAnswer();
  Server_.OnClientsChanged = [this] { ClientsChanged(); };
  Tick_.OnTimer = [this] { Server_.Tick(); };
}

// Server_ dies after this body and the timer is not owned: neither may call back into a
// half-destroyed object.
WebOutput::~WebOutput() {
  Tick_.Stop();
  Tick_.OnTimer = nullptr;
  Server_.OnClientsChanged = nullptr;
}

void WebOutput::Report(const FixDetails& epoch) {
  Server_.SendEach([&epoch](OutputSession& session) {
    // The factory given to Server_ makes only HttpSession, so the cast holds.
    return static_cast<HttpSession&>(session).Report(epoch);
  });
}

void WebOutput::ClientsChanged() {
  if (Server_.ClientCount() == 0)
    Tick_.Stop();
  else if (!Tick_.IsActive())
    Tick_.Start(kTickMs);
}

}  // namespace posicast
