// Starting the real headless beacon where it cannot do its work: a port it
// cannot listen on and a debug log it cannot write end it with status 1
// and the reason on standard error (a service manager then shows it as
// failed); a receiver it cannot open is reported, and it serves all the same.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BeaconProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A port another program listens on, as long as this lives.
class PortHolder {
 public:
  PortHolder() {
    Fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    bind(Fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(Fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(Fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    Port_ = ntohs(addr.sin_port);
  }
  ~PortHolder() { close(Fd_); }
  std::string Port() const { return std::to_string(Port_); }

 private:
  int Fd_ = -1;
  std::uint16_t Port_ = 0;
};

// The beacon's directory, read-only to the beacon: as root, the beacon runs
// as nobody in a directory that root owns; otherwise the directory loses its
// write permission (the file for standard error made first).
void MakeUnwritable(const fs::path& dir) {
  if (geteuid() == 0) return;
  WriteFileText(dir / "stderr.txt", "");
  fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
}

class BeaconStartUpTest : public testing::TestWithParam<fs::path> {};

}  // namespace

TEST_P(BeaconStartUpTest, AFailedStartEndsTheBeaconWithStatusOne) {
  PortHolder holder;
  struct Case {
    const char* name;
    BeaconOptions options;
    std::string expected;  // on standard error
  };
  const std::vector<Case> cases = {
      {"port in use",
       {.IpPort = holder.Port()},
       "Posicast: Bind failed on port \"" + holder.Port() + "\": Address already in use"},
      {"port beyond 65535", {.IpPort = "70000"}, "Posicast: Bind failed on port \"70000\""},
      {"unknown service", {.IpPort = "no-such-service"}, "Posicast: Bind failed on port"},
      {"debug log on a full disk",
       {.Debug = true,
        .Prepare = [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "debug.log"); }},
       "debug.log: No space left on device"},
      {"debug log in a directory the beacon may not write",
       {.Debug = true, .Unprivileged = true, .Prepare = MakeUnwritable},
       "debug.log: Permission denied"},
  };
  for (Case c : cases) {
    c.options.Program = GetParam();
    BeaconProcess beacon(c.options);
    EXPECT_EQ(beacon.WaitForExit(), 1) << c.name << "\n" << beacon.Stderr();
    EXPECT_NE(beacon.Stderr().find(c.expected), std::string::npos) << c.name << "\n"
                                                                   << beacon.Stderr();
  }
}

TEST_P(BeaconStartUpTest, AReceiverThatCannotBeOpenedIsReportedAndTheBeaconServes) {
  TempDir elsewhere;
  WriteFileText(elsewhere / "notes.txt", "not a serial device\n");
  PseudoTerminal pty;
  struct Case {
    const char* name;
    std::string device;
    bool unprivileged;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"missing device", "/nonexistent/gps", false, "No such file or directory"},
      {"a file", (elsewhere / "notes.txt").string(), false, "not a serial device"},
  };
  // Root may open any device; a user outside the device's group may not.
  if (geteuid() == 0)
    cases.push_back({"a device for others", pty.SlavePath(), true, "Permission denied"});
  // All at once: the first status line takes a beacon period.
  std::vector<std::unique_ptr<BeaconProcess>> beacons;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const Case& c : cases) {
    beacons.push_back(std::make_unique<BeaconProcess>(BeaconOptions{
        .PortName = c.device, .Program = GetParam(), .Unprivileged = c.unprivileged}));
    ASSERT_TRUE(beacons.back()->Listening()) << c.name << "\n" << beacons.back()->Stderr();
    clients.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(clients.back()->Connect(beacons.back()->Port())) << c.name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(clients[i]->WaitForLines(3, 5000)) << c.name;
    ASSERT_EQ(clients[i]->Lines().size(), 3u) << c.name;
    EXPECT_EQ(clients[i]->Lines()[2].substr(0, 4), "501,") << c.name;
    const std::string expected = "Posicast: receiver not opened: " + beacons[i]->PortName() + ": " +
                                 c.reason + "; trying again every 2 s\n";
    EXPECT_NE(beacons[i]->Stderr().find(expected), std::string::npos) << c.name << "\n"
                                                                      << beacons[i]->Stderr();
    EXPECT_EQ(beacons[i]->Terminate(), 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, BeaconStartUpTest, testing::ValuesIn(BeaconPrograms()),
                         ProgramName);
