// MqttConnection on libmosquitto, driven by the program's own event loop:
// its socket watched by a DescriptorWatch, its keepalive on a Timer, the
// broker's name resolved beforehand by a NameResolver (libmosquitto's own
// connect would resolve it on the main thread and hold the loop up).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/DescriptorWatch.h"
#include "interfaces/MqttConnection.h"
#include "interfaces/NameResolver.h"
#include "interfaces/Timer.h"

struct mosquitto;

namespace platform {

class MosquittoConnection final : public interfaces::MqttConnection {
 public:
  MosquittoConnection(std::unique_ptr<interfaces::DescriptorWatch> watch,
                      std::unique_ptr<interfaces::Timer> timer,
                      std::unique_ptr<interfaces::NameResolver> resolver);
  ~MosquittoConnection() override;
  MosquittoConnection(const MosquittoConnection&) = delete;
  MosquittoConnection& operator=(const MosquittoConnection&) = delete;

  void Connect(const interfaces::MqttConnectOptions& options) override;
  void Disconnect() override;
  bool Connected() const override { return Connected_; }
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               unsigned expirySeconds) override;

 private:
  enum class Stage { Idle, Resolving, Connecting, Connected };

  void Resolved(const std::vector<std::string>& addresses, const std::string& error);
  void TryAddress();
  // Empty, or what is wrong with the files.
  std::string SetUpTls();
  void Ready(bool readable, bool writable);
  void Tick();
  void Watch();
  // Closes the connection and tells why, from the loop, never from inside
  // a call of the interface.
  void Fail(interfaces::MqttFailure failure, const std::string& detail);
  void Report();
  void Close();
  // What a libmosquitto return code means to a person.
  void FailWith(int rc);

  // libmosquitto's callbacks.
  struct Callbacks;

  std::unique_ptr<interfaces::DescriptorWatch> Watch_;
  std::unique_ptr<interfaces::Timer> Timer_;
  std::unique_ptr<interfaces::NameResolver> Resolver_;
  interfaces::MqttConnectOptions Options_;
  mosquitto* Mosq_ = nullptr;
  Stage Stage_ = Stage::Idle;
  bool Connected_ = false;
  // The TCP connect has completed (or failed).
  bool SocketUp_ = false;
  std::vector<std::string> Addresses_;
  std::size_t NextAddress_ = 0;
  std::chrono::steady_clock::time_point Deadline_;
  // Set by libmosquitto's callbacks, acted on once it has returned.
  std::optional<int> ConnAck_;
  std::optional<std::pair<interfaces::MqttFailure, std::string>> Pending_;
  std::string LastLibraryError_;
  // Topics of messages that await an acknowledgement, by message id.
  std::map<int, std::string> Awaited_;
  std::vector<std::pair<std::string, std::string>> Denied_;
};

}  // namespace platform
