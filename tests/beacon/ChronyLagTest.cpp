// chrony compares each sample's receive time with the receiver's UTC and
// corrects a fixed offset that the user measures once: the lag between the
// receiver's bytes and the sample's time must not change from one start of
// the beacon to the next.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "beacon/outputs/ChronySample.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// chrony's end of the SOCK refclock: a datagram socket the beacon sends to.
class ChronySocket {
 public:
  explicit ChronySocket(const fs::path& path) {
    Fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    Bound_ = ::bind(Fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~ChronySocket() { ::close(Fd_); }
  ChronySocket(const ChronySocket&) = delete;
  ChronySocket& operator=(const ChronySocket&) = delete;

  bool Bound() const { return Bound_; }
  // The next sample within timeoutMs, or false.
  bool Receive(posicast::ChronySockSample& sample, int timeoutMs) {
    pollfd waiting{Fd_, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) return false;
    return ::recv(Fd_, &sample, sizeof sample, 0) == static_cast<ssize_t>(sizeof sample);
  }

 private:
  int Fd_ = -1;
  bool Bound_ = false;
};

// hhmmss.ss of a UTC time.
std::string NmeaTime(system_clock::time_point t) {
  const auto sinceMidnight = t - floor<days>(t);
  const hh_mm_ss<milliseconds> clock{duration_cast<milliseconds>(sinceMidnight)};
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count() / 10));
  return text;
}

std::string WithChecksum(const std::string& body) {
  unsigned char sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// One epoch as a receiver sends it, all at once, stamped with the time the
// test writes it: RMC (with the date) and GGA.
std::string Epoch(system_clock::time_point utc) {
  const std::string time = NmeaTime(utc);
  const year_month_day date{floor<days>(utc)};
  char ddmmyy[8];
  std::snprintf(ddmmyy, sizeof ddmmyy, "%02u%02u%02d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100);
  return WithChecksum("GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4," + ddmmyy +
                      ",003.1,W") +
         WithChecksum("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}

// Starts the headless beacon with chronysock, writes epochs half a second
// apart (time enough for a quiet line between them) and returns the lag
// of each sample: its receive time after the moment its epoch was written.
std::vector<double> SampleLagsOfOneRun(const fs::path& socketPath, ChronySocket& chrony) {
  TempDir dir;
  PseudoTerminal pty;
  const fs::path binary = dir / "posicast-headless";
  fs::copy_file(POSICAST_HEADLESS_BINARY, binary);
  const std::uint16_t port = FreeTcpPort();
  WriteFileText(dir / "posicast.ini", "[gpsd]\nportname=" + pty.SlavePath() +
                                          "\nipport=" + std::to_string(port) +
                                          "\nchronysock=" + socketPath.string() + "\n");
  ChildProcess::LaunchOptions options;
  options.WorkDir = "/";
  ChildProcess beacon(binary.string(), {}, options);
  // The receiver is opened before the port listens.
  EXPECT_TRUE(WaitUntil([&] { return TestClient().Connect(port); }, 10000)) << beacon.Stderr();
  std::vector<system_clock::time_point> written;
  std::vector<double> lags;
  for (int epoch = 0; epoch < 5; ++epoch) {
    std::this_thread::sleep_for(milliseconds(500));  // a quiet line between epochs
    // On a whole hundredth, as a receiver's time field holds it.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto stamp = now - now.time_since_epoch() % milliseconds(10);
    written.push_back(now);
    pty.Write(Epoch(stamp));
    posicast::ChronySockSample sample{};
    while (chrony.Receive(sample, 0)) {
      const auto received =
          system_clock::time_point(seconds(sample.Tv.tv_sec) + microseconds(sample.Tv.tv_usec));
      // Which epoch: the receiver's time is the receive time plus the offset.
      const auto utc = received + duration_cast<microseconds>(duration<double>(sample.Offset));
      for (std::size_t k = 0; k < written.size(); ++k)
        if (std::chrono::abs(utc - written[k]) < milliseconds(15))
          lags.push_back(duration<double, std::milli>(received - written[k]).count());
    }
  }
  beacon.Terminate();
  return lags;
}

TEST(ChronyLagTest, SampleLagIsTheSameAcrossRestarts) {
  TempDir socketDir;
  const fs::path socketPath = socketDir / "chrony.sock";
  ChronySocket chrony(socketPath);
  ASSERT_TRUE(chrony.Bound());
  // chrony's offset is set once for what most samples lag: each run's
  // median. One sample late because the machine was busy is not the lag.
  std::vector<double> medians;
  std::string all;
  for (int run = 0; run < 5; ++run) {
    std::vector<double> runLags = SampleLagsOfOneRun(socketPath, chrony);
    ASSERT_GE(runLags.size(), 3u) << "run " << run;
    for (const double lag : runLags) all += std::to_string(lag) + " ";
    all += "| ";
    std::nth_element(runLags.begin(), runLags.begin() + runLags.size() / 2, runLags.end());
    medians.push_back(runLags[runLags.size() / 2]);
  }
  const auto [least, most] = std::minmax_element(medians.begin(), medians.end());
  EXPECT_LT(*most - *least, 5.0) << "lags in ms, run by run: " << all;
}

}  // namespace
