#include "beacon/outputs/BeaconOutputs.h"

#include <ctime>
#include <utility>

#include "beacon/outputs/ChronySample.h"
#include "beacon/receiver/NmeaSentences.h"
#include "common/Utilities.h"
#include "interfaces/ClientSocket.h"

namespace posicast {

using namespace interfaces;

namespace {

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
template <class Listen>
void ListenAs(const std::string& key, const std::string& port, Listen listen) {
  try {
    listen();
  } catch (const SocketError& e) {
    throw SocketError(key + " " + port + ": " + e.what());
  }
}

// Nobody could reach a port the system chose without being told which.
bool SystemChosen(const std::string& port) {
  return port.find_first_not_of('0') == std::string::npos;
}

}  // namespace

BeaconOutputs::BeaconOutputs(ListeningSocket& nmeaListener, ListeningSocket& jsonListener,
                             DatagramSender& chrony, RefclockMemory& chronyShm,
                             common::NoteSink& notes)
    : NmeaListener_(nmeaListener),
      JsonListener_(jsonListener),
      Chrony_(chrony),
      ChronyShm_(chronyShm),
      Notes_(notes) {}

BeaconOutputs::~BeaconOutputs() {
  Stop();
}

void BeaconOutputs::AttachWeb(ListeningSocket& listener, Timer& tick) {
  WebListener_ = &listener;
  WebTick_ = &tick;
}

void BeaconOutputs::AttachRemote(MqttPublisher& mqtt, UdpNmea& udp) {
  Mqtt_ = &mqtt;
  Udp_ = &udp;
  Mqtt_->Notes = Udp_->Notes = &Notes_;
}

template <class Session>
std::unique_ptr<SessionServer<Session>> BeaconOutputs::OpenServer(
    ListeningSocket& listener, const std::string& key, const std::string& port, int maxClients,
    typename SessionServer<Session>::SessionMaker newSession) const {
  auto server =
      std::make_unique<SessionServer<Session>>(listener, maxClients, std::move(newSession));
  ListenAs(key, port, [&] { server->Listen(Settings_.Address, port); });
  if (SystemChosen(port))
    Notes_.Note(key + ": listening on port " + std::to_string(listener.LocalPort()));
  return server;
}

void BeaconOutputs::Start(const OutputSettings& settings) {
  Settings_ = settings;
  // The outputs read what gpsd reads, from every talker: talkers is the
  // main port's setting (with a GN receiver and talkers=gp, a TPV without
  // RMC's time and speed gave gpxlogger no track point).
  Decoder_.AnyTalker = true;
  Feed_.DevicePath = Settings_.DevicePath;
  Feed_.Bps = Settings_.Bps;
  if (!Settings_.NmeaPort.empty())
    Nmea_ = OpenServer<NmeaSession>(NmeaListener_, "nmeaport", Settings_.NmeaPort,
                                    Settings_.NmeaClients,
                                    [] { return std::make_unique<NmeaSession>(); });
  if (!Settings_.JsonPort.empty())
    Json_ = OpenServer<GpsdJsonSession>(
        JsonListener_, "jsonport", Settings_.JsonPort, Settings_.JsonClients,
        [this] { return std::make_unique<GpsdJsonSession>(Feed_); });
  // gpspipe and cgps say nothing about a closed connection: tell them why.
  if (Json_)
    Json_->Refusal =
        ErrorObject("Too many clients: this port serves " + std::to_string(Settings_.JsonClients) +
                    " at once (jsonclients in the beacon's INI file)");
  if (!Settings_.WebPort.empty() && WebListener_) {
    Web_ = std::make_unique<WebOutput>(*WebListener_, *WebTick_, Feed_, Settings_.WebClients,
                                       Settings_.WebHosts);
    ListenAs("httpport", Settings_.WebPort,
             [this] { Web_->Listen(Settings_.Address, Settings_.WebPort); });
    if (SystemChosen(Settings_.WebPort))
      Notes_.Note("httpport: listening on port " + std::to_string(WebListener_->LocalPort()));
  }
  if (Mqtt_) Mqtt_->Start(Settings_.Mqtt, Feed_);
  if (Udp_) Udp_->Start(Settings_.Udp);
}

void BeaconOutputs::Stop() {
  Nmea_.reset();
  Json_.reset();
  Web_.reset();
  if (Mqtt_) Mqtt_->Stop();
  if (Udp_) Udp_->Stop();
}

void BeaconOutputs::SentenceTaken(const std::string& framedSentence, UtcTime received) {
  std::string_view sentence = framedSentence;
  const bool decoding = Json_ || Web_ || !Settings_.ChronySocket.empty() ||
                        Settings_.ChronyShmUnit >= 0 || (Mqtt_ && Mqtt_->On());
  const bool udp = Udp_ && Udp_->On();
  // Only the main port leaves talkers aside, and only when it decodes.
  if (!Settings_.AnyTalker && !Settings_.RawMode) NoteIgnoredTalker(sentence);
  // Outputs that are off cost nothing per sentence.
  if (!Nmea_ && !decoding && !udp) return;
  if (Feed_.Activated.empty()) Feed_.Activated = IsoUtc(received);
  sentence = common::WithoutLineEnd(sentence);
  // A control byte inside would split or end the client's line: such a
  // sentence was damaged on the way, and is not passed on.
  if (!common::HasControlByte(sentence)) {
    Line_.assign(sentence);
    Line_ += "\r\n";
    if (Nmea_) Nmea_->Broadcast(Line_);
    if (udp) Udp_->Send(Line_);
    if (Json_)
      Json_->SendEach([this](const GpsdJsonSession& session) { return session.Relay(Line_); });
  }
  if (!decoding) return;
  Decoder_.Decode(sentence);
  // An epoch that ends where the next begins was reported inside Decode
  // with its own time; this sentence's time is the new one's.
  if (Decoder_.EpochsBegun() != EpochsBegun_ || EpochReceived_.time_since_epoch().count() == 0) {
    EpochsBegun_ = Decoder_.EpochsBegun();
    EpochReceived_ = received;
  }
}

// By the talker rule that decides what the main port and the outputs read.
void BeaconOutputs::NoteIgnoredTalker(std::string_view sentence) {
  if (TalkerNoted_ || !TakenOnlyWithAnyTalker(sentence)) return;
  TalkerNoted_ = true;
  Notes_.Note(std::string(sentence.substr(1, 5)) +
              " sentences are ignored on the main port with the default talkers=gp; talkers=any "
              "in [gpsd] takes them");
}

void BeaconOutputs::EpochComplete(const FixDetails& epoch) {
  Feed_.LastEpoch = epoch;
  if (Json_ &&
      Json_->AnySession([](const GpsdJsonSession& session) { return session.WatchingJson(); })) {
    // Made once for every watcher: the JSON is most of the cost.
    const std::string reports = EpochReports(Feed_, epoch);
    Json_->SendEach([&reports](const GpsdJsonSession& session) { return session.Report(reports); });
  }
  if (!Settings_.ChronySocket.empty()) SendToChrony(epoch);
  if (Settings_.ChronyShmUnit >= 0) WriteToChronyShm(epoch);
  if (Web_) Web_->Report(epoch);
  if (Mqtt_ && Mqtt_->On()) Mqtt_->Report(epoch);
}

// chrony may start after the beacon, or restart: each sample tries again,
// and only the first failure is told.
void BeaconOutputs::SendToChrony(const FixDetails& epoch) {
  const std::string datagram = ChronySampleDatagram(epoch, EpochReceived_);
  if (datagram.empty()) return;
  const std::string error = Chrony_.Send(Settings_.ChronySocket, datagram);
  if (error.empty()) {
    ChronyFailing_ = false;
    return;
  }
  if (ChronyFailing_ || ChronyNoted_) return;
  ChronyFailing_ = ChronyNoted_ = true;
  Notes_.Note("chronysock " + Settings_.ChronySocket + ": " + error +
              "; samples are sent again with each fix");
}

// Each fix tries again (chrony may start after the beacon); a failure is
// told once, and again only after a write worked.
void BeaconOutputs::WriteToChronyShm(const FixDetails& epoch) {
  const auto utc = EpochUtc(epoch);
  if (!epoch.HasFix() || !utc) return;
  const std::string error = ChronyShm_.Write(Settings_.ChronyShmUnit, *utc, EpochReceived_);
  if (error.empty()) {
    ChronyShmFailing_ = false;
    return;
  }
  if (ChronyShmFailing_) return;
  ChronyShmFailing_ = true;
  Notes_.Note("chronyshm " + std::to_string(Settings_.ChronyShmUnit) + ": " + error +
              "; samples are written again with each fix");
}

}  // namespace posicast
