/*
 * Runs a beacon executable as a child process in a directory of its own and plays the receiver for
 * it. The constructor of BeaconProcess copies the program there, writes its posicast.ini, launches
 * it and waits for its port, so Listening_ is settled before a test goes on. ReceiverFeeder then
 * writes generated sentences to the pseudo-terminal from a thread, and IsStatusLine recognises
 * what clients get back.
 */
#include "BeaconProcess.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>

#ifndef POSICAST_BINARY
#error "POSICAST_BINARY must name the beacon's executable"
#endif

std::filesystem::path ServiceBeaconProgram() {
#ifdef POSICAST_HEADLESS_BINARY
  return POSICAST_HEADLESS_BINARY;
#else
  return POSICAST_BINARY;
#endif
}

std::vector<std::filesystem::path> BeaconPrograms() {
  std::vector<std::filesystem::path> programs{POSICAST_BINARY};
#ifdef POSICAST_HEADLESS_BINARY
  programs.emplace_back(POSICAST_HEADLESS_BINARY);
#endif
  return programs;
}

// Test names may hold only letters, digits and underscores, so "posicast-headless" becomes
// "posicast_headless".
std::string ProgramName(const testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

BeaconProcess::BeaconProcess(const BeaconOptions& options) {
  const auto exe = Dir_ / options.Program.filename();
  std::filesystem::copy_file(options.Program, exe);
  std::string ipport = options.IpPort;
  if (ipport.empty()) {
    Port_ = FreeTcpPort();
    // The length test comes before stoi so that a long run of digits can't make it throw. Text
    // that is no port, such as "99999", still goes into the INI file as given, but leaves Port_
    // unset here.
    ipport = std::to_string(Port_);
  } else if (ipport.find_first_not_of("0123456789") == std::string::npos && ipport.size() <= 5 &&
             std::stoi(ipport) <= 65535) {
    Port_ = static_cast<std::uint16_t>(std::stoi(ipport));
  }
  std::ostringstream ini;
  ini << "[gpsd]\ncomport=0\nbaudrate=9600\nipport=" << ipport << "\n";
  ini << "rawmode=" << (options.RawMode ? "yes" : "no") << "\n";
  // Without a device of its own the beacon would take /dev/ttyS0, the machine's
  // first serial port, and beacons of tests running side by side would
  // take it from each other.
  // A pseudo-terminal by a stable link, as users are told to name one.
  std::string portName = options.PortName;
  if (portName.empty()) {
    portName = (Dir_ / "no-receiver").string();
  } else if (portName.starts_with("/dev/pts/")) {
    std::filesystem::create_symlink(portName, Dir_ / "receiver");
    portName = (Dir_ / "receiver").string();
  }
  ini << "portname=" << portName << "\n";
  PortName_ = portName;
  WriteFileText(Dir_ / "posicast.ini", ini.str());
  // Only root can switch users, so without root the option has no effect and the beacon runs as
  // the current user.
  const bool dropPrivileges = options.Unprivileged && geteuid() == 0;
  // The temporary directory is its creator's alone; nobody must reach the
  // program in it.
  if (dropPrivileges)
    std::filesystem::permissions(
        Dir_.Path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
  // Runs after the INI file is written and before the launch, so it can still change what the
  // beacon will find.
  if (options.Prepare) options.Prepare(Dir_.Path());

  std::string program = exe.string();
  std::vector<std::string> args;
  if (dropPrivileges) {
    // The program stays last: what is appended from here on, such as -d, must reach the beacon and
    // not setpriv.
    args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  if (options.Debug) args.push_back("-d");
  ChildProcess::LaunchOptions child;
  child.WorkDir = Dir_.Path();
  child.Environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  if (options.Window)
    child.Environment = {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}};
  else
    args.push_back("--headless");
  // Applied last, so a test's own variables win over the display settings above.
  for (const auto& [name, value] : options.Environment) child.Environment[name] = value;
  child.FileSizeLimit = options.FileSizeLimit;
  child.StderrReaderGone = options.StderrReaderGone;
  Process_ = std::make_unique<ChildProcess>(program, args, child);
  // The wait also ends when the process exits, which spares a failed start the full ten seconds;
  // the second port check tells the two outcomes apart.
  Listening_ = WaitUntil([this] { return PortListening(Port_) || !Running(); }, 10000) &&
               PortListening(Port_);
}

BeaconProcess::~BeaconProcess() {
  Terminate();
}

// The thread starts inside the initialiser list, so the members it uses must be initialised before
// Thread_.
ReceiverFeeder::ReceiverFeeder(int masterFd, int intervalMs,
                               std::function<std::string(long n)> next)
    : Thread_([this, masterFd, intervalMs, next = std::move(next)] {
        for (long n = 0; !Stop_; ++n) {
          const std::string bytes = next(n);
          std::size_t done = 0;
          while (!Stop_ && done < bytes.size()) {
            // A write may take only part of a sentence, or nothing while the terminal is full; the
            // rest is retried after a millisecond. Other errors end the thread.
            const ssize_t w = write(masterFd, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
              done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
              return;
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
          // Counts the partial bytes of a sentence cut short by Stop too, so dividing by the
          // sentence length and rounding down gives the complete ones.
          Written_ += static_cast<long>(done);
          if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
      }) {}

ReceiverFeeder::~ReceiverFeeder() {
  Stop();
}

// Written_ no longer changes once this returns. A second call, as from the destructor, finds
// nothing to join.
void ReceiverFeeder::Stop() {
  Stop_ = true;
  if (Thread_.joinable()) Thread_.join();
}

// Takes n as seconds since midnight and wraps after a day: 45319 gives 123519. The length is the
// same for each n from 0 up, which lets callers turn a byte count into a sentence count.
std::string GgaSentence(long n) {
  const long t = n % 86400;
  char buf[96];
  std::snprintf(buf, sizeof buf,
                "$GPGGA,%02ld%02ld%02ld,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                t / 3600, t / 60 % 60, t % 60);
  return buf;
}

// The whole line must match: nine fields, the sixth an integer, with no carriage return left at
// the end.
bool IsStatusLine(const std::string& line) {
  static const std::regex status(
      R"(^(200|210|250|290|501),[^,]*,[^,]*,[^,]*,[^,]*,-?\d+,[^,]*,[^,]*,\*42$)");
  return std::regex_match(line, status);
}
