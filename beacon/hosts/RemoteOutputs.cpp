/*
 * The connection, retry timer and sender are built first and lent to the publisher and the UDP
 * output, which are declared after them and so are destroyed before the parts they use.
 */
#include "beacon/hosts/RemoteOutputs.h"

#include "platform/MosquittoConnection.h"
#include "platform/PosixUdpSender.h"

namespace posicast {

RemoteOutputs::RemoteOutputs(interfaces::EventLoopFactory& loop, const interfaces::Clock& clock)
    : MqttLink_(std::make_unique<platform::MosquittoConnection>(
          loop.NewDescriptorWatch(), loop.NewTimer(), loop.NewNameResolver())),
      MqttRetry_(loop.NewTimer()),
      UdpSender_(std::make_unique<platform::PosixUdpSender>(loop.NewNameResolver())),
      Mqtt(*MqttLink_, *MqttRetry_, clock),
      Udp(*UdpSender_) {}

RemoteOutputs::~RemoteOutputs() = default;

}  // namespace posicast
