/*
 * Runs a libmosquitto MQTT 5 client from the program's event loop. Connect resolves the host if
 * need be and TryAddress takes its addresses in turn; Ready then moves bytes when the socket can,
 * and Tick checks the connect deadline and lets the library do its keepalive work. The library's
 * callbacks only note results in the object, which Ready and Report act on once the library has
 * returned. Failures are put off in the same way: Fail stores one in Pending_, and Report later
 * closes the client and tells the owner.
 */
#include "platform/MosquittoConnection.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

using interfaces::MqttFailure;

namespace {

// Before the first client, once per process; libmosquitto keeps no state
// that needs a cleanup before exit.
void InitialiseLibrary() {
  // The initialiser of a local static runs once, so later calls cost only a check.
  static const bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

bool IsAddress(const std::string& host) {
  // Sized for IPv6, which leaves room for the shorter IPv4 form; a name such as localhost parses
  // as neither.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The longest wait for a broker that does not answer a connect.
constexpr std::chrono::seconds kConnectTimeout{10};

}  // namespace

struct MosquittoConnection::Callbacks {
  static void Connect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    // Only stored here, inside the library's call; Ready changes the stage after
    // mosquitto_loop_read has returned.
    static_cast<MosquittoConnection*>(self)->ConnAck_ = rc;
  }
  static void Publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
    auto* connection = static_cast<MosquittoConnection*>(self);
    // Messages sent with QoS 0 are not in the map, as no broker answers them.
    const auto found = connection->Awaited_.find(mid);
    if (found == connection->Awaited_.end()) return;
    // In MQTT 5, reason codes from 0x80 up are failures: 0x87 (not authorised) is noted as a
    // denial, while 0x10 (no matching subscribers) just ends the wait.
    if (reason >= 0x80)
      connection->Denied_.emplace_back(found->second, mosquitto_reason_string(reason));
    connection->Awaited_.erase(found);
  }
  static void Log(mosquitto*, void* self, int level, const char* text) {
    // The library's own words for a TLS failure are the most precise.
    if (level == MOSQ_LOG_ERR && text != nullptr)
      static_cast<MosquittoConnection*>(self)->LastLibraryError_ = text;
  }
};

MosquittoConnection::MosquittoConnection(std::unique_ptr<interfaces::DescriptorWatch> watch,
                                         std::unique_ptr<interfaces::Timer> timer,
                                         std::unique_ptr<interfaces::NameResolver> resolver)
    : Watch_(std::move(watch)), Timer_(std::move(timer)), Resolver_(std::move(resolver)) {
  Watch_->OnReady = [this](bool readable, bool writable) { Ready(readable, writable); };
  Timer_->OnTimer = [this] { Tick(); };
}

MosquittoConnection::~MosquittoConnection() {
  Close();
  // Both handlers capture this, so they are taken off before the object goes.
  Watch_->OnReady = nullptr;
  Timer_->OnTimer = nullptr;
}

// Returns to the idle state from any stage, and may be called again there. The watch stops before
// mosquitto_destroy closes the socket, or the loop would be left watching a dead descriptor.
// Pending_ is not touched, so the callers that want it gone clear it themselves.
void MosquittoConnection::Close() {
  Resolver_->CancelAll();
  Watch_->Stop();
  Timer_->Stop();
  if (Mosq_ != nullptr) mosquitto_destroy(Mosq_);
  Mosq_ = nullptr;
  Stage_ = Stage::Idle;
  Connected_ = false;
  ConnAck_.reset();
  Awaited_.clear();
  Denied_.clear();
}

void MosquittoConnection::Connect(const interfaces::MqttConnectOptions& options) {
  Close();
  Pending_.reset();
  Options_ = options;
  Addresses_.clear();
  NextAddress_ = 0;
  if (IsAddress(options.Host)) {
    Addresses_.push_back(options.Host);
    Stage_ = Stage::Connecting;
    // Even a connect to an address may fail at once: told from the loop.
    Timer_->Start(0);
    return;
  }
  Stage_ = Stage::Resolving;
  Resolver_->Resolve(options.Host,
                     [this](const std::vector<std::string>& addresses, const std::string& error) {
                       Resolved(addresses, error);
                     });
}

void MosquittoConnection::Resolved(const std::vector<std::string>& addresses,
                                   const std::string& error) {
  // An answer that no longer belongs to a resolving stage is dropped.
  if (Stage_ != Stage::Resolving) return;
  if (addresses.empty()) {
    Fail(MqttFailure::HostUnknown, error);
    Report();
    return;
  }
  Addresses_ = addresses;
  NextAddress_ = 0;
  Stage_ = Stage::Connecting;
  TryAddress();
  Report();
}

// Starts an attempt with a new client on the next untried address, dropping the client of the one
// before. With two addresses NextAddress_ goes from 0 to 1 to 2; at 2 FailWith reports the failure
// instead of coming back here.
void MosquittoConnection::TryAddress() {
  if (Mosq_ != nullptr) {
    Watch_->Stop();
    mosquitto_destroy(Mosq_);
    Mosq_ = nullptr;
  }
  ConnAck_.reset();
  LastLibraryError_.clear();
  SocketUp_ = false;
  if (NextAddress_ >= Addresses_.size()) return;
  const std::string address = Addresses_[NextAddress_++];
  InitialiseLibrary();
  // An empty id is passed as null, for which the library makes one up; it accepts that only with
  // the clean session asked for here. The this pointer comes back as self in the callbacks.
  Mosq_ =
      mosquitto_new(Options_.ClientId.empty() ? nullptr : Options_.ClientId.c_str(), true, this);
  if (Mosq_ == nullptr) {
    Fail(MqttFailure::Rejected, std::strerror(errno));
    return;
  }
  mosquitto_int_option(Mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(Mosq_, &Callbacks::Connect);
  mosquitto_publish_v5_callback_set(Mosq_, &Callbacks::Publish);
  mosquitto_log_callback_set(Mosq_, &Callbacks::Log);
  if (!Options_.Username.empty())
    mosquitto_username_pw_set(Mosq_, Options_.Username.c_str(),
                              Options_.Password.empty() ? nullptr : Options_.Password.c_str());
  // QoS 1 and retained, so later subscribers see the will too. It must be set before the connect,
  // because it travels in the CONNECT packet.
  if (!Options_.WillTopic.empty())
    mosquitto_will_set_v5(Mosq_, Options_.WillTopic.c_str(),
                          static_cast<int>(Options_.WillPayload.size()),
                          Options_.WillPayload.data(), 1, true, nullptr);
  if (Options_.Tls) {
    const std::string problem = SetUpTls();
    if (!problem.empty()) {
      Fail(MqttFailure::Tls, problem);
      return;
    }
  }
  // Each address gets its own 10 s. Tick compares about once a second, so an attempt can last
  // roughly a second longer.
  Deadline_ = std::chrono::steady_clock::now() + kConnectTimeout;
  const int rc = mosquitto_connect_bind_async(Mosq_, address.c_str(), Options_.Port,
                                              Options_.KeepAlive, nullptr);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING) {
    FailWith(rc);
    return;
  }
  Timer_->Start(1000);
  Watch();
}

// The connection goes to an address, but the certificate must name the
// broker's host: the TLS context is this program's own, with OpenSSL
// checking that name, and libmosquitto's own check (it would compare the
// address) off.
std::string MosquittoConnection::SetUpTls() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return "no TLS context";
  std::string problem;
  const bool authorities =
      Options_.CaFile.empty()
          ? SSL_CTX_set_default_verify_paths(context) == 1
          : SSL_CTX_load_verify_locations(context, Options_.CaFile.c_str(), nullptr) == 1;
  if (!authorities) problem = "cafile " + Options_.CaFile + " holds no certificate";
  if (problem.empty() && !Options_.CertFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(context, Options_.CertFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(context, Options_.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_check_private_key(context) != 1))
    problem = "certfile and keyfile are not a certificate and its key";
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  // OpenSSL matches an address against the certificate's IP entries and a name against its host
  // names, hence the two calls.
  if (IsAddress(Options_.Host))
    X509_VERIFY_PARAM_set1_ip_asc(param, Options_.Host.c_str());
  else
    X509_VERIFY_PARAM_set1_host(param, Options_.Host.c_str(), Options_.Host.size());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (problem.empty()) {
    // With 0 the library does not put its own defaults over the settings made above.
    mosquitto_int_option(Mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(Mosq_, MOSQ_OPT_SSL_CTX, context);
    mosquitto_tls_insecure_set(Mosq_, true);
  }
  SSL_CTX_free(context);  // libmosquitto holds its own reference
  // A failed load leaves entries in this thread's OpenSSL queue, which a later TLS call could take
  // for its own.
  ERR_clear_error();
  return problem;
}

void MosquittoConnection::Watch() {
  if (Mosq_ == nullptr) return;
  const int socket = mosquitto_socket(Mosq_);
  if (socket < 0) return;
  // A connect in progress completes with the socket writable; after that,
  // writable is wanted only while libmosquitto has bytes to write (a
  // socket that is always writable would wake the loop without end).
  Watch_->Watch(socket, true, !SocketUp_ || mosquitto_want_write(Mosq_));
}

// Turns a library result into a failure for the owner or a try at the next address. The order
// matters: the broker's own refusal comes first, then a TLS error, then the loss of an established
// connection. Only an attempt that got no such answer may move on to another address.
void MosquittoConnection::FailWith(int rc) {
  // Saved first, since the calls below may change errno.
  const int error = errno;
  std::string detail = rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc);
  if (ConnAck_ && *ConnAck_ != 0) {
    const int reason = *ConnAck_;
    // 4 and 5 are the MQTT 3.1.1 codes for the same two refusals.
    const bool credentials = reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                             reason == MQTT_RC_NOT_AUTHORIZED || reason == 4 || reason == 5;
    Fail(credentials ? MqttFailure::NotAuthorised : MqttFailure::Rejected,
         mosquitto_reason_string(reason));
    return;
  }
  if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) {
    Fail(MqttFailure::Tls, LastLibraryError_.empty() ? detail : LastLibraryError_);
    return;
  }
  if (Stage_ == Stage::Connected) {
    Fail(MqttFailure::Lost, detail);
    return;
  }
  // A TLS broker closes on a client that does not speak TLS, and a plain
  // one on a client that does: the likeliest cause, then, is the scheme.
  const bool closed = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN ||
                      (rc == MOSQ_ERR_ERRNO && (error == ECONNRESET || error == EPIPE));
  if (closed && Options_.Tls && !LastLibraryError_.empty()) {
    Fail(MqttFailure::Tls, LastLibraryError_);
    return;
  }
  if (closed) detail = "the broker closed the connection; mqtt:// or mqtts:// may be wrong";
  // Another address of the name may answer.
  if (NextAddress_ < Addresses_.size()) {
    TryAddress();
    return;
  }
  Fail(MqttFailure::Refused, detail);
}

void MosquittoConnection::Ready(bool readable, bool writable) {
  if (Mosq_ == nullptr) return;
  // The first writable event ends the connect, whether it worked or not; SO_ERROR tells which.
  if (!SocketUp_ && writable) {
    SocketUp_ = true;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(mosquitto_socket(Mosq_), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
        error != 0) {
      // FailWith takes the cause from errno, but getsockopt delivered it in a variable.
      errno = error;
      FailWith(MOSQ_ERR_ERRNO);
      Report();
      return;
    }
  }
  int rc = MOSQ_ERR_SUCCESS;
  if (readable) rc = mosquitto_loop_read(Mosq_, 1);
  if (rc == MOSQ_ERR_SUCCESS && writable && Mosq_ != nullptr) rc = mosquitto_loop_write(Mosq_, 1);
  // A refusal noted by the callback counts as a failure even when the read itself succeeded.
  if (rc == MOSQ_ERR_SUCCESS && ConnAck_ && *ConnAck_ != 0) rc = MOSQ_ERR_CONN_REFUSED;
  if (rc != MOSQ_ERR_SUCCESS) {
    FailWith(rc);
  } else if (Stage_ == Stage::Connecting && ConnAck_ && *ConnAck_ == 0) {
    // From here on FailWith reports Lost instead of trying other addresses. The tick changes from
    // 1 s to half the keepalive: 60 s gives 60 * 500 = 30000 ms.
    Stage_ = Stage::Connected;
    Connected_ = true;
    // Often enough that a ping goes out before the broker's 1.5 keepalives.
    Timer_->Start(static_cast<unsigned>(Options_.KeepAlive) * 500);
    Watch();
    if (OnConnected) OnConnected();
  } else {
    Watch();
  }
  Report();
}

// A stored failure goes first, which is how one from Publish reaches the owner outside that call.
// A connecting stage without a client is the start that Connect put off for a literal address.
void MosquittoConnection::Tick() {
  if (Pending_) {
    Report();
    return;
  }
  if (Stage_ == Stage::Connecting && Mosq_ == nullptr) {
    TryAddress();
  } else if (Stage_ == Stage::Connecting && std::chrono::steady_clock::now() > Deadline_) {
    Fail(MqttFailure::Refused,
         "no answer within " + std::to_string(kConnectTimeout.count()) + " s");
  } else if (Mosq_ != nullptr) {
    const int rc = mosquitto_loop_misc(Mosq_);
    if (rc != MOSQ_ERR_SUCCESS)
      FailWith(rc);
    else
      Watch();
  }
  Report();
}

void MosquittoConnection::Fail(MqttFailure failure, const std::string& detail) {
  Pending_ = std::make_pair(failure, detail);
  // Closing here could destroy the client inside its own callback: only
  // stop watching it; Report closes.
  Watch_->Stop();
  Connected_ = false;
}

void MosquittoConnection::Report() {
  std::vector<std::pair<std::string, std::string>> denied;
  // Swapped out, so that a handler calling back into this object does not change the list being
  // walked. Denials are told before Close would clear them.
  denied.swap(Denied_);
  for (const auto& [topic, reason] : denied)
    if (OnPublishDenied) OnPublishDenied(topic, reason);
  if (!Pending_) return;
  // Copied and cleared before OnFailed, so the handler may call Connect at once without the old
  // failure hanging over the new attempt.
  const auto [failure, detail] = *Pending_;
  Pending_.reset();
  Close();
  if (OnFailed) OnFailed(failure, detail);
}

bool MosquittoConnection::Publish(const std::string& topic, const std::string& payload, int qos,
                                  bool retain, unsigned expirySeconds) {
  if (!Connected_ || Mosq_ == nullptr) return false;
  mosquitto_property* properties = nullptr;
  if (expirySeconds > 0)
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expirySeconds);
  int mid = 0;
  const int rc = mosquitto_publish_v5(Mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), qos, retain, properties);
  // The publish call does not take over the list, so it is freed after success and failure alike.
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) {
    // Told from the loop: the next tick finds the connection gone.
    FailWith(rc);
    Timer_->Start(0);
    return false;
  }
  // The acknowledgement is read in Ready, after this call, so the entry is there in time.
  if (qos > 0) Awaited_[mid] = topic;
  if (mosquitto_want_write(Mosq_)) Watch();
  return true;
}

void MosquittoConnection::Disconnect() {
  if (Mosq_ != nullptr && Connected_) {
    mosquitto_disconnect_v5(Mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // What is queued (the "offline") goes out now: the program is ending,
    // and a short wait here is better than a lost last word.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (mosquitto_want_write(Mosq_) && std::chrono::steady_clock::now() < until) {
      // The time limit is checked between polls of at most 100 ms, so a stalled broker holds the
      // program for about 1.1 s.
      pollfd out{mosquitto_socket(Mosq_), POLLOUT, 0};
      if (out.fd < 0 || ::poll(&out, 1, 100) < 0) break;
      if ((out.revents & POLLOUT) != 0 && mosquitto_loop_write(Mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  // The end was asked for, so a failure still pending is dropped and OnFailed is not called.
  Pending_.reset();
  Close();
}

}  // namespace platform
