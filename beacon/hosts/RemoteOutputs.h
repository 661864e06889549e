// The outputs that reach past this machine: the MQTT publisher and NMEA by
// UDP, on the parts an event loop's factory makes. Nothing connects or
// opens a socket until its key is set.
#pragma once

#include <memory>

#include "beacon/outputs/MqttPublisher.h"
#include "beacon/outputs/UdpNmea.h"
#include "interfaces/Clock.h"
#include "interfaces/EventLoopFactory.h"
#include "interfaces/MqttConnection.h"
#include "interfaces/Timer.h"
#include "interfaces/UdpSender.h"

namespace posicast {

class RemoteOutputs {
 public:
  RemoteOutputs(interfaces::EventLoopFactory& loop, const interfaces::Clock& clock);
  ~RemoteOutputs();
  RemoteOutputs(const RemoteOutputs&) = delete;
  RemoteOutputs& operator=(const RemoteOutputs&) = delete;

 private:
  const std::unique_ptr<interfaces::MqttConnection> MqttLink_;
  const std::unique_ptr<interfaces::Timer> MqttRetry_;
  const std::unique_ptr<interfaces::UdpSender> UdpSender_;

 public:
  MqttPublisher Mqtt;
  UdpNmea Udp;
};

}  // namespace posicast
