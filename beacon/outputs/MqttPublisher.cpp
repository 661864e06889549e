/*
 * Keeps one broker connection alive and sends it the receiver's epochs. Start hooks the handlers
 * and connects; from then on the connection and the retry timer drive it: a failure starts the
 * timer, the timer connects again, and a success resets the waits and publishes the state anew.
 * Report sends an epoch only while connected and when the interval has passed. Feed_ is both the
 * data source and the on/off switch: Start sets it, Stop clears it, and the feed must live for as
 * long as it is set.
 */
#include "beacon/outputs/MqttPublisher.h"

#include <algorithm>

#include "beacon/outputs/MqttMessages.h"

namespace posicast {

using interfaces::MqttFailure;

namespace {

// gpsd's objects end with CR LF, which belongs to its line protocol and not to an MQTT payload.
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What a person can do about each failure.
std::string Advice(MqttFailure failure) {
  switch (failure) {
    case MqttFailure::HostUnknown:
      return "check the host name of broker in [mqtt]";
    case MqttFailure::Refused:
      return "is the broker running, and are host and port in broker right?";
    case MqttFailure::Tls:
      return "check cafile, certfile and keyfile in [mqtt], and that the broker's certificate "
             "names its host";
    case MqttFailure::NotAuthorised:
      return "check username and passwordfile in [mqtt]";
    case MqttFailure::Rejected:
      return "check clientid in [mqtt]: another client may use it";
    case MqttFailure::Lost:
      // No setting is to blame for a lost connection, so the general text is all there is; Failed
      // leaves out "trying again" for it, which would say the same twice.
      break;
  }
  return "connecting again";
}

std::string FailureName(MqttFailure failure) {
  switch (failure) {
    case MqttFailure::HostUnknown:
      return "host unknown";
    case MqttFailure::Refused:
      return "cannot connect";
    case MqttFailure::Tls:
      return "TLS failed";
    case MqttFailure::NotAuthorised:
      return "not authorised";
    case MqttFailure::Rejected:
      return "connection refused by the broker";
    case MqttFailure::Lost:
      return "connection lost";
  }
  return {};
}

}  // namespace

// Seeded from random_device, as beacons with one fixed seed would all shorten their waits alike.
MqttPublisher::MqttPublisher(interfaces::MqttConnection& connection, interfaces::Timer& retry,
                             const interfaces::Clock& clock)
    : Connection_(connection), Retry_(retry), Clock_(clock), Jitter_(std::random_device()()) {}

MqttPublisher::~MqttPublisher() {
  // The handlers capture this, while the connection and the timer belong to someone else and may
  // outlive the publisher.
  Connection_.OnConnected = nullptr;
  Connection_.OnFailed = nullptr;
  Connection_.OnPublishDenied = nullptr;
  Retry_.OnTimer = nullptr;
}

void MqttPublisher::Start(const MqttSettings& settings, const GpsdFeed& feed) {
  if (!settings.On()) return;
  Settings_ = settings;
  Feed_ = &feed;
  // The handlers are set before Connect, so that an outcome reported during that call is not lost.
  Connection_.OnConnected = [this] { Connected(); };
  Connection_.OnFailed = [this](MqttFailure failure, const std::string& detail) {
    Failed(failure, detail);
  };
  Connection_.OnPublishDenied = [this](const std::string& topic, const std::string& reason) {
    PublishDenied(topic, reason);
  };
  Retry_.OnTimer = [this] { RetryTimerFired(); };
  Connect();
}

void MqttPublisher::Connect() {
  interfaces::MqttConnectOptions options;
  options.Host = Settings_.Host;
  options.Port = Settings_.Port;
  options.Tls = Settings_.Tls;
  options.CaFile = Settings_.CaFile;
  options.CertFile = Settings_.CertFile;
  options.KeyFile = Settings_.KeyFile;
  options.ClientId = Settings_.ClientId;
  options.Username = Settings_.Username;
  options.Password = Settings_.Password;
  options.KeepAlive = Settings_.KeepAlive;
  // The broker publishes the will when the connection breaks without a disconnect. It must be on
  // the topic that Connected sets to "online", or that word would stand after a crash.
  options.WillTopic = BeaconTopic(Settings_, "status");
  options.WillPayload = "offline";
  Connection_.Connect(options);
}

std::string MqttPublisher::BrokerName() const {
  const bool literalV6 = Settings_.Host.find(':') != std::string::npos;
  return std::string(Settings_.Tls ? "mqtts://" : "mqtt://") + (literalV6 ? "[" : "") +
         Settings_.Host + (literalV6 ? "]" : "") + ":" + std::to_string(Settings_.Port);
}

void MqttPublisher::Note(const std::string& what, const std::string& text) {
  // Only the last thing told is remembered: refused, refused, host unknown, refused makes three
  // notes.
  if (what == Told_) return;
  Told_ = what;
  if (Notes) Notes->Note(text);
}

void MqttPublisher::Connected() {
  // The next failure starts again with the shortest wait.
  Attempts_ = 0;
  Retry_.Stop();
  // Said at the first connect and after a failure was told: not at each
  // reconnect of a flaky link that nobody was told about.
  if ((!EverConnected_ || !Told_.empty()) && Notes)
    Notes->Note("mqtt: publishing to " + BrokerName() + " as " + Settings_.Prefix + "/" +
                Settings_.Id);
  EverConnected_ = true;
  // Cleared after the test above, which needs it; from now on even the same kind of failure is
  // told again.
  Told_.clear();
  // At QoS 1, retained and without expiry whatever the settings say, so that a client that
  // subscribes later still learns the state.
  Connection_.Publish(BeaconTopic(Settings_, "status"), "online", 1, true, 0);
  if (Settings_.HomeAssistant)
    Connection_.Publish(HomeAssistantDiscoveryTopic(Settings_), HomeAssistantDiscovery(Settings_),
                        1, true, 0);
  // Sent at once, without regard to the interval, so that clients need not wait for the next
  // epoch.
  if (Feed_->LastEpoch) PublishPositions(*Feed_->LastEpoch);
}

void MqttPublisher::Failed(MqttFailure failure, const std::string& detail) {
  // A failure that arrives after Stop must not start the timer again.
  if (!On()) return;
  // The detail may change from one attempt to the next (an address, a
  // number): the kind is what is told once.
  Note(FailureName(failure), "mqtt: " + BrokerName() + ": " + FailureName(failure) +
                                 (detail.empty() ? "" : " (" + detail + ")") + "; " +
                                 Advice(failure) +
                                 (failure == MqttFailure::Lost ? "" : "; trying again"));
  Retry_.Start(NextRetryMs());
}

void MqttPublisher::PublishDenied(const std::string& topic, const std::string& reason) {
  // Topic and reason together are the key, so a refusal on another topic is told as well. No retry
  // is started here.
  Note(topic + reason, "mqtt: the broker refused a message on " + topic + " (" + reason +
                           "); check the broker's ACL for " +
                           (Settings_.Username.empty() ? std::string("this client")
                                                       : "user " + Settings_.Username));
}

void MqttPublisher::RetryTimerFired() {
  Retry_.Stop();
  if (On()) Connect();
}

unsigned MqttPublisher::NextRetryMs() {
  // Attempts_ from 0 to 5 give 1 to 32 s, from 6 on 60 s. The test for 6 also keeps the shift in
  // range however long the broker is away. With Attempts_ at 3 the wait is 8000 ms less 0 to 1600,
  // so 6400 to 8000.
  const unsigned seconds =
      Attempts_ >= 6 ? kMaxRetrySeconds : std::min(1U << Attempts_, kMaxRetrySeconds);
  ++Attempts_;
  const unsigned fullMs = seconds * 1000;
  std::uniform_int_distribution<unsigned> shortening(0, fullMs / 5);
  return fullMs - shortening(Jitter_);
}

void MqttPublisher::Report(const FixDetails& epoch) {
  if (!On() || !Connection_.Connected()) return;
  const interfaces::SteadyTime now = Clock_.Steady();
  // Counted from the last positions sent, not from the last epoch: with an interval of 10, an
  // epoch 9 s after them is dropped and one at 10 s goes out. The steady clock keeps this right
  // when the system time is set.
  if (Settings_.Interval > 0 && LastPositions_ &&
      now - *LastPositions_ < std::chrono::duration<double>(Settings_.Interval))
    return;
  PublishPositions(epoch);
}

void MqttPublisher::PublishPositions(const FixDetails& epoch) {
  LastPositions_ = Clock_.Steady();
  // Expiry means something only to a message that stays.
  const unsigned expiry = Settings_.Retain ? Settings_.Expiry : 0;
  auto publish = [&](const std::string& topic, const std::string& payload) {
    // An epoch without a fix gives empty location payloads. Sent with retain, an empty payload
    // would delete the message the broker holds, so the last known place stays instead.
    if (!payload.empty())
      Connection_.Publish(topic, payload, Settings_.Qos, Settings_.Retain, expiry);
  };
  if (Settings_.Tpv) {
    publish(BeaconTopic(Settings_, "tpv"), WithoutLineEnd(TpvObject(*Feed_, epoch)));
    publish(BeaconTopic(Settings_, "sky"), WithoutLineEnd(SkyObject(*Feed_, epoch)));
  }
  // This topic ignores Prefix, as OwnTracks clients expect owntracks/user/device.
  if (Settings_.OwnTracks)
    publish("owntracks/" + Settings_.OwnTracksUser + "/" + Settings_.Id,
            OwnTracksLocation(epoch, Settings_.Tid, Clock_.Utc()));
  if (Settings_.HomeAssistant)
    publish(BeaconTopic(Settings_, "location"), HomeAssistantAttributes(epoch));
}

void MqttPublisher::Stop() {
  if (!On()) return;
  Retry_.Stop();
  // A clean disconnect makes the broker discard the will, so "offline" has to be published by
  // hand, and before Disconnect.
  if (Connection_.Connected())
    Connection_.Publish(BeaconTopic(Settings_, "status"), "offline", 1, true, 0);
  Connection_.Disconnect();
  // Last, as On() turns false with it: later epochs, failures and timer calls then do nothing.
  Feed_ = nullptr;
}

}  // namespace posicast
