/*
 * Turns host names into address strings without holding up the loop. Resolve queues a Request with
 * getaddrinfo_a, whose completion thread adds to the one eventfd that all lookups share. The watch
 * then calls Collect on the loop, which takes out the finished requests and runs their answers.
 * CancelAll only silences the answers: a request stays in the list until Collect or the destructor
 * finds its lookup ended.
 */
#include "platform/PosixNameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

// The C library keeps pointers into a request while its lookup runs, and List points at the
// request's own Block, so a request stays at one heap address and only its unique_ptr moves.
struct PosixNameResolver::Request {
  std::string Host;
  Done Answer;         // empty once cancelled
  int StartError = 0;  // getaddrinfo_a's own, when the lookup never ran
  addrinfo Hints{};
  gaicb Block{};
  gaicb* List[1] = {&Block};
  sigevent Event{};
};

namespace {

// On the C library's thread: nothing but the wake-up.
void Notify(sigval value) {
  // An eventfd takes eight-byte writes and adds them up, so wake-ups that come close together
  // merge into one.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(value.sival_int, &one, sizeof one);
}

// Keeps the order of the lookup, which matters to a caller that uses just the first address.
// Entries of other families are skipped and repeats dropped.
std::vector<std::string> Addresses(const addrinfo* found) {
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET)
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    else if (entry->ai_family == AF_INET6)
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (raw == nullptr || inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  return addresses;
}

}  // namespace

PosixNameResolver::PosixNameResolver(std::unique_ptr<interfaces::DescriptorWatch> watch)
    : Watch_(std::move(watch)) {
  Watch_->OnReady = [this](bool, bool) { Collect(); };
}

PosixNameResolver::~PosixNameResolver() {
  Watch_->Stop();
  Watch_->OnReady = nullptr;
  CancelAll();
  // A lookup still running writes to the eventfd and into its request when
  // it ends: at exit both are left to it rather than waited for.
  for (std::unique_ptr<Request>& request : Requests_)
    if (request->StartError == 0 && gai_error(&request->Block) == EAI_INPROGRESS) {
      (void)request.release();
      // The descriptor stays open, since closing it would free its number for another file, into
      // which the late Notify would write.
      Event_ = -1;
    } else if (request->Block.ar_result != nullptr) {
      freeaddrinfo(request->Block.ar_result);
    }
  if (Event_ >= 0) ::close(Event_);
}

void PosixNameResolver::Resolve(const std::string& host, Done done) {
  if (Event_ < 0) Event_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto request = std::make_unique<Request>();
  request->Host = host;
  request->Answer = std::move(done);
  request->Hints.ai_socktype = SOCK_STREAM;
  request->Hints.ai_flags = AI_ADDRCONFIG;
  // Points into the request's own copy of the name, as the caller's string may be gone before the
  // lookup ends.
  request->Block.ar_name = request->Host.c_str();
  request->Block.ar_request = &request->Hints;
  request->Event.sigev_notify = SIGEV_THREAD;
  request->Event.sigev_notify_function = Notify;
  request->Event.sigev_value.sival_int = Event_;
  const int rc =
      Event_ < 0 ? EAI_SYSTEM : getaddrinfo_a(GAI_NOWAIT, request->List, 1, &request->Event);
  if (rc != 0) {
    // Answered on the loop like any other: never inside Resolve.
    request->StartError = rc;
    const std::uint64_t one = 1;
    if (Event_ >= 0) [[maybe_unused]]
      const ssize_t written = ::write(Event_, &one, sizeof one);
  }
  Requests_.push_back(std::move(request));
  Watch();
}

void PosixNameResolver::CancelAll() {
  for (std::unique_ptr<Request>& request : Requests_) {
    request->Answer = nullptr;
    // A lookup already under way cannot be cancelled; with its answer emptied it ends unheard.
    if (request->StartError == 0) gai_cancel(&request->Block);
  }
}

void PosixNameResolver::Watch() {
  if (Event_ >= 0 && !Requests_.empty()) Watch_->Watch(Event_, true, false);
}

void PosixNameResolver::Collect() {
  // Read before the scan: a lookup that ends after this read signals again, so none is missed. The
  // count is not used, as the list itself tells which have ended.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(Event_, &count, sizeof count);
  // Answers may start new lookups or cancel: take the finished ones out
  // first.
  std::vector<std::unique_ptr<Request>> finished;
  for (auto it = Requests_.begin(); it != Requests_.end();) {
    if ((*it)->StartError == 0 && gai_error(&(*it)->Block) == EAI_INPROGRESS) {
      ++it;
      continue;
    }
    finished.push_back(std::move(*it));
    it = Requests_.erase(it);
  }
  for (std::unique_ptr<Request>& request : finished) {
    const int rc = request->StartError != 0 ? request->StartError : gai_error(&request->Block);
    std::vector<std::string> addresses;
    if (rc == 0) addresses = Addresses(request->Block.ar_result);
    if (request->Block.ar_result != nullptr) freeaddrinfo(request->Block.ar_result);
    // A lookup can succeed and still leave no usable address; the empty list then comes with a
    // reason too.
    const std::string reason = rc != 0 ? gai_strerror(rc) : addresses.empty() ? "no address" : "";
    if (request->Answer) request->Answer(addresses, reason);
  }
  Watch();
}

}  // namespace platform
