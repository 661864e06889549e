// The beacon's MQTT output: keeps a connection to the broker, says
// "online" on each connect (the Last Will says "offline"), and publishes
// each epoch in the formats set. While the broker is away, epochs are
// dropped: on the next connect the latest is published, no backlog. Each
// kind of failure is told once, and again only after another.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <string>

#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/outputs/MqttSettings.h"
#include "beacon/receiver/FixDetails.h"
#include "common/ErrorReport.h"
#include "interfaces/Clock.h"
#include "interfaces/MqttConnection.h"
#include "interfaces/Timer.h"

namespace posicast {

class MqttPublisher {
 public:
  // The longest wait between attempts, in seconds.
  static constexpr unsigned kMaxRetrySeconds = 60;

  // retry: a timer of its own, for the waits between attempts.
  MqttPublisher(interfaces::MqttConnection& connection, interfaces::Timer& retry,
                const interfaces::Clock& clock);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Where its notes go; nowhere while null.
  common::NoteSink* Notes = nullptr;

  // Connects when settings has a broker; does nothing otherwise.
  void Start(const MqttSettings& settings, const GpsdFeed& feed);
  bool On() const { return Feed_ != nullptr; }
  void Report(const FixDetails& epoch);
  // "offline", then a clean disconnect.
  void Stop();

  // The connection's and the timer's handlers.
  void Connected();
  void Failed(interfaces::MqttFailure failure, const std::string& detail);
  void PublishDenied(const std::string& topic, const std::string& reason);
  void RetryTimerFired();

  // Milliseconds before the next attempt: 1, 2, 4 ... 60 s, each shortened
  // by up to a fifth at random, so that beacons that lost one broker
  // together do not all come back in the same second.
  unsigned NextRetryMs();

 private:
  void Connect();
  void PublishPositions(const FixDetails& epoch);
  // Tells text unless what was the last thing told.
  void Note(const std::string& what, const std::string& text);
  std::string BrokerName() const;

  interfaces::MqttConnection& Connection_;
  interfaces::Timer& Retry_;
  const interfaces::Clock& Clock_;
  MqttSettings Settings_;
  const GpsdFeed* Feed_ = nullptr;
  unsigned Attempts_ = 0;
  std::minstd_rand Jitter_;
  // What was last told, so that a failure that persists is told once.
  std::string Told_;
  bool EverConnected_ = false;
  std::optional<interfaces::SteadyTime> LastPositions_;
};

}  // namespace posicast
