// A client connection to an MQTT broker, on the main thread: connecting,
// publishing, and what went wrong, in the terms a person can act on.
//
// REQUIRES: nothing blocks (names are resolved and connections made while
// the loop runs on); the callbacks run on the main thread, never inside a
// call to this interface.
#pragma once

#include <functional>
#include <string>

namespace interfaces {

struct MqttConnectOptions {
  std::string Host;
  int Port = 1883;
  bool Tls = false;
  std::string CaFile;  // empty: the system's
  std::string CertFile;
  std::string KeyFile;
  std::string ClientId;
  std::string Username;
  std::string Password;
  int KeepAlive = 30;  // seconds
  // The Last Will: retained, QoS 1.
  std::string WillTopic;
  std::string WillPayload;
};

enum class MqttFailure {
  HostUnknown,
  Refused,  // nothing listens, or the host is unreachable
  Tls,
  NotAuthorised,
  Rejected,  // another refusal of the broker (client id, protocol)
  Lost,      // a connection that worked went away
};

class MqttConnection {
 public:
  virtual ~MqttConnection() = default;
  // Starts connecting; OnConnected or OnFailed follows. Drops a connection
  // there was.
  virtual void Connect(const MqttConnectOptions& options) = 0;
  // Delivers what is queued as far as a short wait allows, then closes
  // without the Last Will.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // False when it could not be queued (not connected). expirySeconds 0:
  // the message does not expire.
  virtual bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                       unsigned expirySeconds) = 0;

  std::function<void()> OnConnected;
  // detail: the library's or the broker's own words.
  std::function<void(MqttFailure failure, const std::string& detail)> OnFailed;
  // A publish that the broker acknowledged with a failure reason.
  std::function<void(const std::string& topic, const std::string& reason)> OnPublishDenied;
};

}  // namespace interfaces
