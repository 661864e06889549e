/*
 * Runs a mosquitto child process on a loopback port and records what it delivers. The broker side
 * writes its configuration once, into its own directory, and each start reads that same file, so a
 * restart keeps the port and the settings. On the subscriber side the library's network thread
 * fills a list, while the test's thread polls, searches or clears it; one mutex guards both sides.
 */
#include "MqttBroker.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

const char* const kBroker = "/usr/sbin/mosquitto";

}  // namespace

MqttBroker::MqttBroker(const std::string& extra) : Port_(FreeTcpPort()) {
  // Logging goes to stderr because Log() reads the child's stderr. Without persistence a restarted
  // broker has forgotten its retained messages.
  std::string config = "listener " + std::to_string(Port_) +
                       " 127.0.0.1\n"
                       "persistence false\n"
                       "log_dest stderr\n"
                       "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                       "connection_messages true\n";
  // As root the broker would become the user mosquitto, who may not read
  // this directory.
  if (geteuid() == 0) config += "user root\n";
  // An extra that sets allow_anonymous itself, as one with passwords does, must not get a contrary
  // second line.
  if (extra.find("allow_anonymous") == std::string::npos) config += "allow_anonymous true\n";
  config += extra;
  WriteFileText(Dir_ / "mosquitto.conf", config);
  Start();
}

MqttBroker::~MqttBroker() {
  Stop();
}

bool MqttBroker::Start() {
  Stop();
  Process_ = std::make_unique<ChildProcess>(
      kBroker, std::vector<std::string>{"-c", (Dir_ / "mosquitto.conf").string()});
  // An exit also ends the wait, so a rejected configuration fails at once and not after 10 s; the
  // last check turns that exit into false.
  return WaitUntil([this] { return PortListening(Port_) || !Process_->Running(); }, 10000) &&
         Process_->Running();
}

void MqttBroker::Stop() {
  if (Process_) Process_->Terminate();
}

std::string MqttBroker::Log() const {
  return Process_ ? Process_->Stderr() : "";
}

MqttSubscriber::MqttSubscriber(std::uint16_t port, const Options& options) {
  mosquitto_lib_init();
  Mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_int_option(Mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (!options.Username.empty())
    mosquitto_username_pw_set(Mosq_, options.Username.c_str(), options.Password.c_str());
  if (!options.CaFile.empty())
    mosquitto_tls_set(Mosq_, options.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
  mosquitto_message_callback_set(Mosq_, &MqttSubscriber::OnMessage);
  // Subscribing here, not once after connecting, renews the subscription on each reconnect; a
  // clean session keeps none.
  mosquitto_connect_callback_set(Mosq_, [](mosquitto* mosq, void*, int rc) {
    if (rc == 0) mosquitto_subscribe(mosq, nullptr, "#", 1);
  });
  const std::string host = options.CaFile.empty() ? "127.0.0.1" : "localhost";
  // Only notes the target; the thread started next does the connecting, so the callbacks have to
  // be set before it.
  mosquitto_connect_async(Mosq_, host.c_str(), port, 30);
  mosquitto_loop_start(Mosq_);
}

MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(Mosq_);
  // The thread must be gone before the client, the mutex and the list it uses.
  mosquitto_loop_stop(Mosq_, true);
  mosquitto_destroy(Mosq_);
}

void MqttSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* subscriber = static_cast<MqttSubscriber*>(self);
  const std::lock_guard<std::mutex> lock(subscriber->Mutex_);
  subscriber->Messages_.push_back({message->topic,
                                   std::string(static_cast<const char*>(message->payload),
                                               static_cast<std::size_t>(message->payloadlen)),
                                   message->retain});
}

std::optional<MqttMessage> MqttSubscriber::WaitFor(const std::string& topic,
                                                   const std::string& contains, int timeoutMs) {
  std::optional<MqttMessage> found;
  WaitUntil(
      [&] {
        const std::lock_guard<std::mutex> lock(Mutex_);
        // Searches from the oldest message, so one that came before the call counts too; call
        // Clear() first to wait for a new one.
        for (const MqttMessage& message : Messages_)
          if (message.Topic == topic && message.Payload.find(contains) != std::string::npos) {
            found = message;
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

std::optional<MqttMessage> MqttSubscriber::Last(const std::string& topic) {
  const std::lock_guard<std::mutex> lock(Mutex_);
  for (auto it = Messages_.rbegin(); it != Messages_.rend(); ++it)
    if (it->Topic == topic) return *it;
  return std::nullopt;
}

std::vector<MqttMessage> MqttSubscriber::All() {
  const std::lock_guard<std::mutex> lock(Mutex_);
  return Messages_;
}

void MqttSubscriber::Clear() {
  const std::lock_guard<std::mutex> lock(Mutex_);
  Messages_.clear();
}
