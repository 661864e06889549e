// Posiview's window against a beacon that misbehaves: megabytes without a
// line end, NUL bytes, lines far longer than any status line, and a close
// in the middle of a line. The display must keep its memory and show the
// next good line correctly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "display/DisplayWindow.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace common;
using namespace posiview;

namespace {

// A beacon of our own on loopback. Each accepted connection runs the next
// script in a thread of its own; a script may wait for the test to say go.
class ScriptedBeacon {
 public:
  using Script = std::function<void(int fd, ScriptedBeacon& self)>;

  explicit ScriptedBeacon(std::vector<Script> scripts) : Scripts_(std::move(scripts)) {
    Listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(Listener_, 5);
    socklen_t len = sizeof addr;
    getsockname(Listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    Port_ = ntohs(addr.sin_port);
    Thread_ = std::thread([this] {
      for (auto& script : Scripts_) {
        const int fd = accept(Listener_, nullptr, nullptr);
        if (fd < 0) return;
        script(fd, *this);
        close(fd);
      }
    });
  }
  ~ScriptedBeacon() {
    Stop_ = true;
    shutdown(Listener_, SHUT_RDWR);
    close(Listener_);
    if (Thread_.joinable()) Thread_.join();
  }

  std::uint16_t Port() const { return Port_; }
  // The test lets the script past its next WaitForGo.
  void Go() { ++Go_; }
  void WaitForGo() {
    const int wanted = ++Waited_;
    while (Go_ < wanted && !Stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool Stopped() const { return Stop_; }

 private:
  std::vector<Script> Scripts_;
  int Listener_ = -1;
  std::uint16_t Port_ = 0;
  std::atomic<int> Go_{0};
  int Waited_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

void SendAll(int fd, const std::string& bytes, const ScriptedBeacon& beacon) {
  std::size_t done = 0;
  while (done < bytes.size() && !beacon.Stopped()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string StatusLine(const std::string& utc) {
  return "200," + utc + ",E8.35446,N49.03161,12,7,139.0,1.2,*42\r\n";
}

// Rubbish that never holds a CR LF: no LF at all, NULs and CRs included.
std::string RubbishWithoutLineEnd(std::size_t size) {
  std::mt19937 random(3);
  std::string s(size, '\0');
  for (char& c : s) {
    do c = static_cast<char>(random());
    while (c == '\n');
  }
  return s;
}

class HostileBeaconTest : public testing::Test {
 protected:
  void SetUp() override {
    SavedDir_ = std::filesystem::current_path();
    std::filesystem::current_path(Dir_.Path());
  }
  void TearDown() override { std::filesystem::current_path(SavedDir_); }

  void StartWindow(std::uint16_t port) {
    WriteFileText(Dir_ / "monitor.ini",
                  "[monitor]\nusegps_port=" + std::to_string(port) + "\nusegps_addr=127.0.0.1\n");
    Window_ = std::make_unique<DisplayWindow>();
    Window_->show();
  }

  // Waits for the window to show utc while watching the pending text and
  // this process's memory.
  bool WaitForUtc(const std::string& utc, int timeoutMs = 20000) {
    return WaitUntil(
        [&] {
          MaxPending_ = std::max(MaxPending_, Window_->Link().PendingData.size());
          MaxRssKb_ = std::max(MaxRssKb_, VmRssKb(getpid()));
          return Child(*Window_, "utc")->text() == QString::fromStdString(utc);
        },
        timeoutMs);
  }

  // The whole good line is on show.
  void ExpectGoodLineShown(const std::string& utc) {
    EXPECT_EQ(Child(*Window_, "utc")->text().toStdString(), utc);
    EXPECT_EQ(Child(*Window_, "east")->text(), QString::fromLatin1("E  8.35446\xB0"));
    EXPECT_EQ(Child(*Window_, "north")->text(), QString::fromLatin1("N 49.03161\xB0"));
    EXPECT_EQ(Child(*Window_, "speed")->text().toStdString(), "12");
    EXPECT_EQ(Child(*Window_, "hdop")->text().toStdString(), "1.2");
    EXPECT_EQ(Child<posiview::LEDMeter>(*Window_, "satellites")->Position(), 7);
  }

  TempDir Dir_;
  std::filesystem::path SavedDir_;
  std::unique_ptr<DisplayWindow> Window_;
  std::size_t MaxPending_ = 0;
  long MaxRssKb_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssAllowanceKb = 64 * 1024;
#else
constexpr long kRssAllowanceKb = 8 * 1024;
#endif

}  // namespace

TEST_F(HostileBeaconTest, ShowsTheNextGoodLineAfterEachKindOfRubbish) {
  constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;
  const std::string rubbish = RubbishWithoutLineEnd(kTenMegabytes);
  const std::string longLine = "200,444444,E1,N2,0,3,1," + std::string(100 * 1024, '7') + "\r\n";

  ScriptedBeacon beacon({
      [&](int fd, ScriptedBeacon& self) {
        SendAll(fd, StatusLine("111111"), self);
        self.WaitForGo();
        SendAll(fd, rubbish, self);
        SendAll(fd, "\r\n" + StatusLine("222222"), self);
        self.WaitForGo();
        SendAll(fd, std::string("\0\0\0\r\n200,\0\0,E\0\r\n", 16) + StatusLine("333333"), self);
        self.WaitForGo();
        SendAll(fd, longLine + StatusLine("555555"), self);
        self.WaitForGo();
        // Cut off in the middle of a line.
        SendAll(fd, "200,66", self);
      },
      [&](int fd, ScriptedBeacon& self) {
        SendAll(fd, "101 Posicast " POSICAST_VERSION "   ready.\r\n" + StatusLine("777777"), self);
        self.WaitForGo();
      },
  });
  StartWindow(beacon.Port());

  ASSERT_TRUE(WaitForUtc("111111"));
  ExpectGoodLineShown("111111");
  MaxRssKb_ = 0;
  const long rssBefore = VmRssKb(getpid());

  beacon.Go();
  ASSERT_TRUE(WaitForUtc("222222", 60000));
  ExpectGoodLineShown("222222");
  EXPECT_LE(MaxPending_, ClientLink::kPendingLimit);
  std::printf("10 MB without a line end: pending text at most %zu bytes, VmRSS %ld -> max %ld kB\n",
              MaxPending_, rssBefore, MaxRssKb_);

  beacon.Go();
  ASSERT_TRUE(WaitForUtc("333333"));
  ExpectGoodLineShown("333333");

  beacon.Go();
  ASSERT_TRUE(WaitForUtc("555555"));
  ExpectGoodLineShown("555555");

  beacon.Go();
  ASSERT_TRUE(WaitUntil([&] { return Child(*Window_, "state")->text() == "connection closed"; }));
  EXPECT_EQ(Window_->Link().PendingData, "200,66");
  // The watchdog would try again within ten seconds; do it now.
  Window_->Link().Connect();
  ASSERT_TRUE(WaitForUtc("777777"));
  ExpectGoodLineShown("777777");
  EXPECT_EQ(Child(*Window_, "state")->text().toStdString(), "connected");
  beacon.Go();
}

// The socket's own read buffer sits ahead of the 2048-byte reads that cut
// lines; unbounded, it grew by all a fast beacon sent (10 MB here). It is
// bounded, so TCP holds the sender back instead.
TEST_F(HostileBeaconTest, KeepsItsMemoryWhileABeaconFloods) {
  const std::string rubbish = RubbishWithoutLineEnd(10 * 1024 * 1024);
  ScriptedBeacon beacon({[&](int fd, ScriptedBeacon& self) {
    SendAll(fd, StatusLine("111111"), self);
    self.WaitForGo();
    SendAll(fd, rubbish, self);
    SendAll(fd, "\r\n" + StatusLine("222222"), self);
    self.WaitForGo();
  }});
  StartWindow(beacon.Port());
  ASSERT_TRUE(WaitForUtc("111111"));
  MaxRssKb_ = 0;
  const long rssBefore = VmRssKb(getpid());
  beacon.Go();
  ASSERT_TRUE(WaitForUtc("222222", 60000));
  EXPECT_LT(MaxRssKb_ - rssBefore, kRssAllowanceKb) << "VmRSS " << rssBefore << " kB before";
  beacon.Go();
}
