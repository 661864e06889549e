/*
 * Runs a beacon as a forked child, exchanges lines with it over loopback TCP and feeds its
 * terminal from a thread, while /proc supplies figures about the process. The child's settings,
 * output and program copy share one temporary directory, and construction waits until the port
 * listens or the child has ended. A client collects all received bytes in one buffer, from which
 * lines are counted and split. Sockets are non-blocking, so waiting means repeating a check until
 * a deadline, or poll() for a connect.
 */
#include "ReliabilitySupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#ifndef POSICAST_BINARY
#error "POSICAST_BINARY must name the beacon's executable"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The condition runs at least once, even with a timeout of 0, and once more after the deadline in
// case it came true during the last sleep. It is called repeatedly, so it may do work such as
// reading a socket.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ProcText(pid_t pid, const char* name) {
  return ReadFileText(std::filesystem::path("/proc") / std::to_string(pid) / name);
}

}  // namespace

TBeaconProcess::TBeaconProcess(const TBeaconOptions& options) {
  const auto exe = Dir_ / "posicast";
  std::filesystem::copy_file(options.Program.empty() ? POSICAST_BINARY : options.Program, exe);
  Port_ = FreeTcpPort();
  std::ostringstream ini;
  ini << "[gpsd]\ncomport=0\nbaudrate=9600\nipport=" << Port_ << "\n";
  ini << "rawmode=" << (options.RawMode ? "yes" : "no") << "\n";
  if (!options.PortName.empty()) ini << "portname=" << options.PortName << "\n";
  WriteFileText(Dir_ / "posicast.ini", ini.str());

  // These strings are made before the fork because the child of a threaded process must not
  // allocate memory before exec.
  const std::string exePath = exe.string();
  const std::string errPath = (Dir_ / "stderr.txt").string();
  const std::string dirPath = Dir_.Path().string();
  Pid_ = fork();
  if (Pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard output goes to the same file, so Stderr() returns both streams.
    if (err >= 0) {
      dup2(err, 1);
      dup2(err, 2);
    }
    // Exit code 126 means the directory could not be entered, 127 below that exec failed.
    if (chdir(dirPath.c_str()) != 0) _exit(126);
    // Both the ignored signal and the limit survive exec, so they hold for the beacon itself.
    if (options.FileSizeLimit > 0) {
      // A real full disk fails the write; SIGXFSZ would kill instead.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.FileSizeLimit),
                         static_cast<rlim_t>(options.FileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (options.Debug)
      execl(exePath.c_str(), "posicast", "-d", "--headless", static_cast<char*>(nullptr));
    else
      execl(exePath.c_str(), "posicast", "--headless", static_cast<char*>(nullptr));
    _exit(127);
  }
  // A child that dies early ends the wait at once instead of after ten seconds. The port is then
  // asked again, since the wait may have ended for that reason.
  Listening_ =
      WaitFor([this] { return PortListening(Port_) || !Running(); }, 10000) && PortListening(Port_);
}

TBeaconProcess::~TBeaconProcess() {
  Terminate();
}

// Asking also reaps a child that has ended and stores its exit code, or -1 for a signal. Pid_ then
// becomes -1, so no later call can signal a process that has been given the same number.
bool TBeaconProcess::Running() {
  if (Pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(Pid_, &status, WNOHANG);
  if (r == 0) return true;
  ExitCode_ = (r == Pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  Pid_ = -1;
  return false;
}

// Once the child has been reaped this only returns the stored code, so a test may call it before
// the destructor does.
int TBeaconProcess::Terminate(int timeoutMs) {
  if (Pid_ > 0) {
    kill(Pid_, SIGTERM);
    if (!WaitFor([this] { return !Running(); }, timeoutMs)) {
      kill(Pid_, SIGKILL);
      waitpid(Pid_, nullptr, 0);
      Pid_ = -1;
      ExitCode_ = -1;
    }
  }
  return ExitCode_;
}

std::string TBeaconProcess::Stderr() const {
  return ReadFileText(Dir_ / "stderr.txt");
}

std::string ProgramTestName(const std::string& program) {
  std::string name = std::filesystem::path(program).filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The error_code overloads keep a process that exits during the count from throwing; if its
// directory cannot be opened the result is 0.
int OpenFdCount(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// From a line such as "VmRSS:   5120 kB" stol skips the blanks and stops at the unit, giving 5120.
// Without such a line the result is -1.
long VmRssKb(pid_t pid) {
  std::istringstream in(ProcText(pid, "status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long CpuTicks(pid_t pid) {
  const std::string stat = ProcText(pid, "stat");
  // The command name may hold blanks; the fields after it are fixed.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(in),
                                  std::istream_iterator<std::string>()};
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
  if (fields.size() < 13) return -1;
  // fields[0] is the state, field 3 of the whole line, so indexes 11 and 12 are fields 14 and 15.
  return std::stol(fields[11]) + std::stol(fields[12]);
}

// Reading the kernel's tables makes no connection, so the beacon sees no extra client. Port 8080
// gives the needle ":1F90 "; the colon and the blank, which is added to the local address too,
// make it match the whole port. State 0A is listening.
bool PortListening(std::uint16_t port) {
  char needle[16];
  std::snprintf(needle, sizeof needle, ":%04X ", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFileText(table));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      if (state == "0A" && (local + " ").find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

TLineClient::~TLineClient() {
  Close();
}

// True means only that the attempt is under way or done; FinishConnect tells whether it succeeded.
// Old bytes are cleared, so one object can serve several connections in turn.
bool TLineClient::StartConnect(std::uint16_t port) {
  Close();
  Received_.clear();
  PeerClosed_ = false;
  Fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(Fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS)
    return true;
  Close();
  return false;
}

bool TLineClient::FinishConnect(int timeoutMs) {
  if (Fd_ < 0) return false;
  pollfd p{Fd_, POLLOUT, 0};
  // The socket becomes writable when the attempt ends, whether it succeeded or failed; SO_ERROR
  // then tells which.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  // A refusing beacon may have sent its lines and reset the connection
  // before this looks: that connection was made all the same.
  return err == 0 || err == ECONNRESET || err == EPIPE;
}

bool TLineClient::Connect(std::uint16_t port, int receiveBuffer) {
  Close();
  Received_.clear();
  PeerClosed_ = false;
  Fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd_ < 0) return false;
  // The size must be set before the connect, because TCP settles the window scale in the
  // handshake.
  if (receiveBuffer > 0)
    setsockopt(Fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(Fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    Close();
    return false;
  }
  return FinishConnect();
}

// Reads until the socket is empty, so true means still open, not that anything came. An error
// other than these counts as a close, and bytes received before it are kept.
bool TLineClient::Poll() {
  if (Fd_ < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(Fd_, buf, sizeof buf, 0);
    if (n > 0) {
      Received_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    PeerClosed_ = true;
    return false;
  }
}

bool TLineClient::WaitForLines(std::size_t count, int timeoutMs) {
  auto lineEnds = [this] {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = Received_.find("\r\n", p)) != std::string::npos; p += 2) ++n;
    return n;
  };
  WaitFor(
      [&] {
        // Poll comes before the count, so lines that arrive together with the close still count.
        // The count covers the whole connection, so waiting for one more line means passing the
        // present number plus one.
        const bool open = Poll();
        return lineEnds() >= count || !open;
      },
      timeoutMs);
  return lineEnds() >= count;
}

bool TLineClient::WaitForClose(int timeoutMs) {
  return WaitFor([this] { return !Poll(); }, timeoutMs);
}

std::size_t TLineClient::SendSome(const std::string& bytes) {
  if (Fd_ < 0) return 0;
  // Without MSG_NOSIGNAL, sending to a closed peer would kill the test program with SIGPIPE. A
  // full buffer and an error both give 0.
  const ssize_t n = send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TLineClient::Close(bool abortive) {
  if (Fd_ < 0) return;
  if (abortive) {
    // Lingering for zero seconds makes close() drop unsent data and send a reset.
    const linger zero{1, 0};
    setsockopt(Fd_, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
  }
  close(Fd_);
  Fd_ = -1;
}

// An unfinished last line is left out: "a\r\nb" gives only "a".
std::vector<std::string> TLineClient::Lines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = Received_.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(Received_.substr(start, end - start));
  return lines;
}

// Stop_ and Written_ are declared before Thread_, so they exist when the thread starts. The
// descriptor is borrowed and must stay open until Stop has returned.
TReceiverFeeder::TReceiverFeeder(int masterFd, int intervalMs,
                                 std::function<std::string(long n)> next)
    : Thread_([this, masterFd, intervalMs, next = std::move(next)] {
        for (long n = 0; !Stop_; ++n) {
          const std::string bytes = next(n);
          std::size_t done = 0;
          while (!Stop_ && done < bytes.size()) {
            const ssize_t w = write(masterFd, bytes.data() + done, bytes.size() - done);
            // A write may take only part of the bytes, so the rest is offered again, after a short
            // sleep when the terminal is full. Other errors end the thread.
            if (w > 0) {
              done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
              return;
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
          Written_ += static_cast<long>(done);
          if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
      }) {}

TReceiverFeeder::~TReceiverFeeder() {
  Stop();
}

// Joining can take up to one interval, as the thread may be asleep. A second call finds nothing to
// join, so the destructor may follow an explicit Stop.
void TReceiverFeeder::Stop() {
  Stop_ = true;
  if (Thread_.joinable()) Thread_.join();
}

std::string GgaSentence(long n) {
  // The time wraps after a day: n = 3661 gives 010101, and n = 86400 gives 000000 again.
  const long t = n % 86400;
  char buf[96];
  std::snprintf(buf, sizeof buf,
                "$GPGGA,%02ld%02ld%02ld,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                t / 3600, t / 60 % 60, t % 60);
  return buf;
}

bool IsStatusLine(const std::string& line) {
  // The sixth field must be a whole number, while the others between the code and "*42" may be
  // empty, as in "501,000000,,,-1,0,,,*42". The ending is compared as fixed text, not calculated.
  static const std::regex status(
      R"(^(200|210|250|290|501),[^,]*,[^,]*,[^,]*,[^,]*,-?\d+,[^,]*,[^,]*,\*42$)");
  return std::regex_match(line, status);
}
