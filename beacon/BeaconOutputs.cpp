/*
 * Fans one stream of receiver sentences out to as many as three servers: plain sentences, JSON
 * sessions and a web output. Settings must be filled in, and AttachWeb called if the web output is
 * wanted, before Start, which opens a server for each port that is set. TakeSentence relays a
 * sentence and then decodes it; a finished epoch comes back through ReportEpoch, which updates the
 * shared Feed_ before the outputs hear of it.
 */
#include "beacon/BeaconOutputs.h"

#include <algorithm>
#include <ctime>

#include "interfaces/ClientSocket.h"

namespace posicast {

using namespace interfaces;

namespace {

class JsonOutputSession final : public OutputSession {
 public:
  explicit JsonOutputSession(const GpsdFeed& feed) : Session(feed) {}
  std::string Greeting() override { return Session.Greeting(); }
  std::string Receive(std::string_view data) override { return Session.Receive(data); }
  bool CutOff() const override { return Session.CutOff(); }

  GpsdJsonSession Session;
};

// The cast is unchecked. It holds because the factory given to Json_ in Start makes nothing but
// JsonOutputSession; a session of Nmea_ must not be passed here.
GpsdJsonSession& JsonOf(OutputSession& session) {
  return static_cast<JsonOutputSession&>(session).Session;
}

// The milliseconds are literal text, not measured: second 0 gives 1970-01-01T00:00:00.000Z, 24
// characters.
std::string IsoUtc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  return std::string(text, length);
}

// Listens, naming the key in the error: the main port's error alone would
// not say which port was taken.
void ListenOn(OutputServer& server, const std::string& key, const std::string& port) {
  try {
    server.Listen();
  } catch (const SocketError& e) {
    throw SocketError(key + " " + port + ": " + e.what());
  }
}

}  // namespace

BeaconOutputs::BeaconOutputs(ListeningSocket& nmeaListener, ListeningSocket& jsonListener)
    : NmeaListener_(nmeaListener), JsonListener_(jsonListener) {
  Decoder_.OnEpochComplete = [this](const FixDetails& epoch) { ReportEpoch(epoch); };
}

BeaconOutputs::~BeaconOutputs() {
  Stop();
}

void BeaconOutputs::AttachWeb(ListeningSocket& listener, Timer& tick) {
  WebListener_ = &listener;
  WebTick_ = &tick;
}

void BeaconOutputs::Start() {
  Decoder_.AnyTalker = Settings.AnyTalker;
  Feed_.DevicePath = Settings.DevicePath;
  Feed_.Bps = Settings.Bps;
  if (!Settings.NmeaPort.empty()) {
    NmeaListener_.Address = Settings.Address;
    NmeaListener_.Port = Settings.NmeaPort;
    Nmea_ = std::make_unique<OutputServer>(NmeaListener_,
                                           [] { return std::make_unique<OutputSession>(); });
    Nmea_->MaxClients = Settings.NmeaClients;
    ListenOn(*Nmea_, "nmeaport", Settings.NmeaPort);
  }
  if (!Settings.JsonPort.empty()) {
    JsonListener_.Address = Settings.Address;
    JsonListener_.Port = Settings.JsonPort;
    Json_ = std::make_unique<OutputServer>(
        JsonListener_, [this] { return std::make_unique<JsonOutputSession>(Feed_); });
    Json_->MaxClients = Settings.JsonClients;
    ListenOn(*Json_, "jsonport", Settings.JsonPort);
  }
  if (!Settings.WebPort.empty() && WebListener_) {
    WebListener_->Address = Settings.Address;
    WebListener_->Port = Settings.WebPort;
    Web_ = std::make_unique<WebOutput>(*WebListener_, *WebTick_, Feed_, Settings.WebClients);
    try {
      Web_->Listen();
    } catch (const SocketError& e) {
      throw SocketError("httpport " + Settings.WebPort + ": " + e.what());
    }
  }
}

void BeaconOutputs::Stop() {
  Nmea_.reset();
  Json_.reset();
  Web_.reset();
}

void BeaconOutputs::TakeSentence(std::string_view sentence) {
  if (Feed_.Activated.empty()) Feed_.Activated = IsoUtc(UtcNow());
  // The line end goes first, or the control-byte test below would reject every sentence that still
  // carries its own CR LF.
  while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n'))
    sentence.remove_suffix(1);
  // A control byte inside would split or end the client's line: such a
  // sentence was damaged on the way, and is not passed on.
  const bool clean = std::none_of(sentence.begin(), sentence.end(), [](char c) {
    // Where char is signed, a byte such as 0xE9 is negative and without the cast would count as
    // below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (clean) {
    Line_.assign(sentence);
    Line_ += "\r\n";
    if (Nmea_) Nmea_->Broadcast(Line_);
    if (Json_)
      Json_->SendEach([this](OutputSession& session) { return JsonOf(session).Relay(Line_); });
  }
  // Decoding follows the relay, so a JSON client gets the sentence before the report of the epoch
  // it completes. A sentence that was not relayed is still decoded.
  Decoder_.Decode(sentence);
}

void BeaconOutputs::ReportEpoch(const FixDetails& epoch) {
  Feed_.LastEpoch = epoch;
  if (Json_)
    Json_->SendEach([&epoch](OutputSession& session) { return JsonOf(session).Report(epoch); });
  if (Web_) Web_->Report(epoch);
  if (OnEpochComplete) OnEpochComplete(epoch);
}

}  // namespace posicast
