// nmea-replay: plays an NMEA file into a pseudo-terminal, so that a program
// that reads a serial GNSS receiver can be run and tested without one.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "tools/NmeaReplay.h"

using namespace replay;

namespace {

// The one thing the signal handler touches; the timer and ReceiverPort::Write read it. The type is
// one a handler may write to.
volatile sig_atomic_t StopRequested = 0;

void OnStopSignal(int) {
  StopRequested = 1;
}

const char* const kUsage =
    "Usage: nmea-replay [options] FILE LINK\n"
    "Plays the NMEA sentences of FILE into a pseudo-terminal whose device is\n"
    "reachable at LINK (a symbolic link, created here and removed on exit), at\n"
    "the pace of a real receiver: one epoch (the sentences sharing a UTC time)\n"
    "per second. Lines of FILE that do not start with \"$\" are skipped.\n"
    "\n"
    "Options:\n"
    "  --rate F       play F epochs per second (default 1)\n"
    "  --baud N       send no faster than an N bit/s serial line; without\n"
    "                 --rate, the pace is set by the line speed alone\n"
    "  --loop         start again at the end of the file\n"
    "  --await-start  stay silent until the reading program writes to the\n"
    "                 port (its start command), then play\n"
    "  --now          stamp each epoch with the current UTC time and date\n"
    "  --group NAME   hand the terminal to group NAME (e.g. dialout), so that a\n"
    "                 service's user in that group can open it\n"
    "  --mode OCTAL   the terminal's permissions (default 0620, or 0660 with\n"
    "                 --group)\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n"
    "Exit status: 0 at the end of FILE or on SIGINT, SIGTERM or SIGHUP; 1 for\n"
    "a bad --rate or --baud, or when FILE cannot be read or the terminal or\n"
    "LINK cannot be made; 2 for an unknown option or a missing FILE or LINK.\n";

// Group and Mode stay empty unless their option is given, which lets ReceiverPort::Open tell "not
// asked for" from a real value such as mode 0.
struct Args {
  std::string File;
  std::string Link;
  ReplayOptions Options;
  bool AwaitStart = false;
  bool StampNow = false;
  std::optional<gid_t> Group;
  std::optional<mode_t> Mode;
};

// Returns 1 so that a caller can report and leave in one statement; in ParseArgs that 1 becomes
// the exit code.
int Fail(const std::string& message) {
  std::cerr << "nmea-replay: " << message << "\n";
  return 1;
}

std::optional<double> ParsePositive(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "5x" leaves end at the "x" and is refused. "1e999" is caught
  // through errno, which strtod sets only on failure and which is therefore cleared first.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0)
    return std::nullopt;
  return value;
}

// Returns the exit code when the program must end at once.
std::optional<int> ParseArgs(int argc, char** argv, Args& args) {
  // Rate already holds 1 by default, so its value alone cannot show whether --rate was given.
  bool rateGiven = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value, so the loop does not take it for an option or a file name. Empty
    // when the command line ends here.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << common::VersionLine("nmea-replay") << "\n";
      return 0;
    }
    if (arg == "--rate") {
      const auto text = value();
      const auto rate = text ? ParsePositive(*text) : std::nullopt;
      if (!rate) return Fail("--rate needs a number of epochs per second above 0");
      args.Options.Rate = *rate;
      rateGiven = true;
    } else if (arg == "--baud") {
      const auto text = value();
      const auto baud = text ? ParsePositive(*text) : std::nullopt;
      // The number is parsed as a double, so 9600.5 gets this far and the comparison with its
      // floor turns it down. The upper bound also keeps the cast to long in range.
      if (!baud || *baud > 10'000'000 || *baud != std::floor(*baud))
        return Fail("--baud needs a whole number of bits per second");
      args.Options.Baud = static_cast<long>(*baud);
    } else if (arg == "--loop") {
      args.Options.Loop = true;
    } else if (arg == "--await-start") {
      args.AwaitStart = true;
    } else if (arg == "--now") {
      args.StampNow = true;
    } else if (arg == "--group") {
      const auto name = value();
      const group* found = name ? getgrnam(name->c_str()) : nullptr;
      if (found == nullptr) return Fail("--group needs the name of a group of this system");
      // getgrnam's result lives in storage that a later call may overwrite, so the number is
      // copied out at once.
      args.Group = found->gr_gid;
    } else if (arg == "--mode") {
      const auto text = value();
      char* end = nullptr;
      const unsigned long mode = text ? std::strtoul(text->c_str(), &end, 8) : 01000;
      // A missing value must be tested first, since end is still null then. "0660" passes, "668"
      // stops at the "8" and is refused, and "1000" exceeds 0777.
      if (!text || text->empty() || *end != '\0' || mode > 0777)
        return Fail("--mode needs permissions in octal, such as 0660");
      args.Mode = static_cast<mode_t>(mode);
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "nmea-replay: unknown option " << arg << " (try 'nmea-replay --help')\n";
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  args.File = positional[0];
  args.Link = positional[1];
  // --baud 4800 alone sets Rate to 0, which makes every epoch due at the start and leaves the line
  // speed to space the sentences. With --rate as well, both limits hold.
  if (args.Options.Baud > 0 && !rateGiven) args.Options.Rate = 0;
  return std::nullopt;
}

// An empty file gives an empty string, a failure gives no value and fills error, so the caller can
// tell them apart.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // The message is taken before close, which may change errno.
      error = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return text;
}

// The pseudo-terminal and the link to its device.
class ReceiverPort {
 public:
  // The link goes first, so that it does not point to a closed terminal. The -1 and empty-string
  // defaults make this work after an Open that failed halfway.
  ~ReceiverPort() {
    RemoveLink();
    if (Slave_ >= 0) close(Slave_);
    if (Master_ >= 0) close(Master_);
  }

  // group and mode: whom the terminal's device is for, beside its owner.
  bool Open(const std::string& link, std::optional<gid_t> group, std::optional<mode_t> mode,
            std::string& error) {
    Master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The device cannot be opened until the master has been granted and unlocked, so these steps
    // come before the open of the slave below.
    if (Master_ < 0 || grantpt(Master_) != 0 || unlockpt(Master_) != 0) {
      error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    const char* name = ptsname(Master_);
    if (name == nullptr) {
      error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    // ptsname returns a buffer that it may reuse; this copy is what the link is made from and
    // later compared with.
    DevicePath_ = name;
    // An owner of -1 leaves the user as it is and changes just the group.
    if (group && chown(name, static_cast<uid_t>(-1), *group) != 0) {
      error = "cannot hand " + DevicePath_ + " to the group: " + std::strerror(errno);
      return false;
    }
    // --group alone gives 0660, --mode gives its own value with or without a group, and with
    // neither the permissions stay as grantpt left them.
    if ((group || mode) && chmod(name, mode.value_or(0660)) != 0) {
      error = "cannot set the permissions of " + DevicePath_ + ": " + std::strerror(errno);
      return false;
    }
    // Held open so that the reader opening and closing the device never hangs it up.
    Slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Slave_ < 0) {
      error = std::string("cannot open ") + name + ": " + std::strerror(errno);
      return false;
    }
    termios tio{};
    tcgetattr(Slave_, &tio);
    // Raw mode turns off echo and line-end translation. With echo on, the sentences would come
    // back to the master and look like input from the reader, which would also satisfy
    // --await-start.
    cfmakeraw(&tio);
    tcsetattr(Slave_, TCSANOW, &tio);
    // Drain relies on this to stop at an empty queue, and Write to get EAGAIN from a full one
    // instead of blocking.
    fcntl(Master_, F_SETFL, fcntl(Master_, F_GETFL) | O_NONBLOCK);
    // The link comes last, so a program that waits for it to appear finds the device with its
    // permissions and raw mode already set.
    return MakeLink(link, error);
  }

  const std::string& DevicePath() const { return DevicePath_; }
  int Master() const { return Master_; }

  // Reads and drops what the reading program wrote; the text of it, for the user.
  // Not const: it empties the terminal's queue.
  std::string Drain() {  // NOLINT(readability-make-member-function-const)
    std::string got;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(Master_, buf, sizeof buf);
      // An empty queue shows up as an error (EAGAIN), so it ends the loop just as any other
      // failure does.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Bytes nobody reads pile up in the terminal; a real receiver's are lost
  // instead, so the oldest are dropped rather than the replay stalling.
  bool Write(const std::string& bytes) {
    // The terminal may accept part of a sentence; done keeps the position so that the next round
    // sends the rest.
    std::size_t done = 0;
    bool flushed = false;
    while (done < bytes.size()) {
      const ssize_t n = write(Master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        // Being stopped is not a write failure, so this reports success; the flag stays set and
        // the next WaitUntil returns false.
        if (StopRequested) return true;
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{Master_, POLLOUT, 0};
        if (poll(&p, 1, 200) > 0) continue;
        if (flushed) return true;  // still full: drop this sentence
        // What the master writes is input on the slave's side, so flushing the slave's input
        // discards the unread sentences. This is done once per call, after 200 ms without room; a
        // second such wait gives up on the sentence.
        tcflush(Slave_, TCIFLUSH);
        flushed = true;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  bool MakeLink(const std::string& link, std::string& error) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still counts as a link and
    // may be replaced. A name that does not exist passes too.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      error = "refusing to replace " + link + ": it exists and is not a symbolic link";
      return false;
    }
    // A stale link of an earlier run is replaced in one step.
    const std::string temp = link + ".nmea-replay-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(DevicePath_.c_str(), temp.c_str()) != 0 ||
        rename(temp.c_str(), link.c_str()) != 0) {
      error = "cannot create the link " + link + ": " + std::strerror(errno);
      unlink(temp.c_str());
      return false;
    }
    // Set only once the link is in place, so RemoveLink does nothing after a failed attempt.
    Link_ = link;
    return true;
  }

  void RemoveLink() {
    if (Link_.empty()) return;
    // Leave it alone if something else has taken the name meanwhile.
    char target[4096];
    const ssize_t n = readlink(Link_.c_str(), target, sizeof target - 1);
    // readlink adds no terminating null, hence the explicit length. If our device is /dev/pts/5
    // and the link now points to /dev/pts/7, it belongs to another run and stays.
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == DevicePath_)
      unlink(Link_.c_str());
    Link_.clear();
  }

  int Master_ = -1;
  int Slave_ = -1;
  std::string DevicePath_;
  std::string Link_;
};

// The monotonic clock does not jump when the system time is set, which would otherwise stall or
// rush the schedule.
double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits on the terminal, so what the reader writes is drained meanwhile and a
// stop signal ends the wait at once (the signals are only let through here).
class PortTimer final : public ReplayTimer {
 public:
  // waitMask is the signal mask to use during waits and must let the stop signals through. The
  // port is held by reference and must outlive the timer.
  PortTimer(ReceiverPort& port, const sigset_t& waitMask) : Port_(port), WaitMask_(waitMask) {}

  double Now() override { return MonotonicSeconds(); }

  bool WaitUntil(double due) override {
    for (;;) {
      if (StopRequested) return false;
      // Worked out anew each round, because WaitOnce also returns early when the reader has
      // written something. A due time already past returns at once.
      const double left = due - Now();
      if (left <= 0) return true;
      if (!WaitOnce(left)) return false;
    }
  }

  // Waits until the reader first writes something; false when stopped.
  bool WaitForReader() {
    // Heard_ is set by Report, which WaitOnce calls when input arrives; the one-second limit
    // merely brings the loop round again.
    while (!Heard_) {
      if (StopRequested) return false;
      if (!WaitOnce(1.0)) return false;
    }
    return true;
  }

 private:
  bool WaitOnce(double seconds) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    // Splits 2.25 s into 2 s and 250,000,000 ns.
    timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    pollfd p{Port_.Master(), POLLIN, 0};
    // ppoll swaps in the mask and starts waiting as one step. A signal that arrives after the
    // caller checked StopRequested is still pending, so it interrupts this wait rather than being
    // noticed only after it.
    const int ready = ppoll(&p, 1, &timeout, &WaitMask_);
    // An interruption by some other signal lets the caller go on waiting; any error but EINTR ends
    // the replay as if it had been stopped.
    if (ready < 0) return errno == EINTR ? !StopRequested : false;
    if (ready > 0 && (p.revents & POLLIN) != 0) Report(Port_.Drain());
    return true;
  }

  void Report(const std::string& got) {
    if (got.empty()) return;
    Heard_ = true;
    std::string shown;
    // Runs of line ends become one space and unprintable bytes become "?", so "A\r\n\r\nB" is
    // shown as "A B" and control codes do not reach the user's screen.
    for (const char c : got) {
      if (c == '\r' || c == '\n') {
        if (!shown.empty() && shown.back() != ' ') shown += ' ';
      } else {
        shown += (c >= 32 && c < 127) ? c : '?';
      }
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    std::cerr << "nmea-replay: received from the reader: " << shown << "\n";
  }

  ReceiverPort& Port_;
  sigset_t WaitMask_;
  bool Heard_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  // An exit code of 0, as after --help, still counts as a value here, so the program ends.
  if (const auto code = ParseArgs(argc, argv, args)) return *code;

  std::string error;
  const auto text = ReadWholeFile(args.File, error);
  if (!text) return Fail("cannot read " + args.File + ": " + error);
  const std::vector<ReplayEpoch> epochs = ParseEpochs(*text);
  if (epochs.empty()) return Fail("no NMEA sentences (lines starting with \"$\") in " + args.File);

  // The stop signals stay blocked except while waiting, so none is missed.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigset_t waitMask;
  // Blocking comes before the handlers and the port: a signal during set-up stays pending instead
  // of killing the process with the link left behind. waitMask receives the mask from before the
  // block.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A write to a closed pipe then fails with an error instead of ending the process before the
  // port's destructor has removed the link.
  signal(SIGPIPE, SIG_IGN);

  // Declared before the timer that refers to it, so it is destroyed after it. Each return from
  // here on runs its destructor.
  ReceiverPort port;
  if (!port.Open(args.Link, args.Group, args.Mode, error)) return Fail(error);
  std::cout << "nmea-replay: receiver at " << args.Link << " (" << port.DevicePath()
            << "), playing " << args.File << ": " << epochs.size() << " epochs"
            << (args.Options.Loop ? ", looping" : "") << std::endl;

  PortTimer timer(port, waitMask);
  if (args.AwaitStart && !timer.WaitForReader()) return 0;
  // With --now, an epoch carries the second in which its first sentence goes out.
  std::string epochTime;
  long long stamp = 0;
  const ReplayEnd end = Replay(epochs, args.Options, timer, [&](const std::string& bytes) {
    if (!args.StampNow) return port.Write(bytes);
    // Takes off the CR LF that Replay appended, since the checksum must come directly before the
    // line end; it is put back after stamping.
    const std::string_view sentence(bytes.data(), bytes.size() - 2);
    const std::string time = SentenceTime(sentence);
    // Compares the file's own times, so the sentences of one epoch share a stamp even if the clock
    // moves on while they are sent. Sentences without a time leave the stamp alone.
    if (!time.empty() && time != epochTime) {
      epochTime = time;
      stamp = static_cast<long long>(std::time(nullptr));
    }
    return port.Write(StampedWithTime(sentence, stamp) + "\r\n");
  });
  if (end == ReplayEnd::WriteFailed)
    return Fail(std::string("cannot write to the pseudo-terminal: ") + std::strerror(errno));
  // A stopped replay skips this wait; both outcomes end with status 0.
  if (end == ReplayEnd::EndOfFile) {
    // Give the reader the time to fetch the last epoch before the device goes away.
    timer.WaitUntil(timer.Now() + 1.0);
  }
  return 0;
}
