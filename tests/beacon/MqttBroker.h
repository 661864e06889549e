// A real mosquitto for the tests, with a configuration of its own on a
// free loopback port in a directory of its own (never the system's
// broker), and a subscriber that records what it gets.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

struct mosquitto;

class MqttBroker {
 public:
  // extra: configuration lines after the listener's (TLS, passwords, ACL,
  // a bridge).
  explicit MqttBroker(const std::string& extra = "");
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  std::uint16_t Port() const { return Port_; }
  const std::filesystem::path& Dir() const { return Dir_.Path(); }
  // True once it listens; on the same port again after Stop.
  bool Start();
  void Stop();
  std::string Log() const;

 private:
  TempDir Dir_;
  std::uint16_t Port_ = 0;
  std::unique_ptr<ChildProcess> Process_;
};

struct MqttMessage {
  std::string Topic;
  std::string Payload;
  bool Retained = false;
};

// Subscribes to "#" on its own thread (a test client; the beacon has none).
class MqttSubscriber {
 public:
  struct Options {
    std::string Username{};
    std::string Password{};
    std::string CaFile{};  // TLS to "localhost" when set
  };
  MqttSubscriber(std::uint16_t port, const Options& options);
  explicit MqttSubscriber(std::uint16_t port) : MqttSubscriber(port, Options{}) {}
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // The first message on topic that matches (payload holding contains),
  // waiting up to timeoutMs for it.
  std::optional<MqttMessage> WaitFor(const std::string& topic, const std::string& contains = "",
                                     int timeoutMs = 10000);
  // The last one on topic so far.
  std::optional<MqttMessage> Last(const std::string& topic);
  std::vector<MqttMessage> All();
  void Clear();

 private:
  static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);

  mosquitto* Mosq_ = nullptr;
  std::mutex Mutex_;
  std::vector<MqttMessage> Messages_;
};
