// The descriptor watch and the name resolver the MQTT client runs on, on
// each event loop, with a real socket pair: readiness that is already
// there is reported (Asio's reactor reports only changes), once per
// Watch, never after Stop; names are resolved while the loop runs on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/AsioDescriptorWatch.h"
#include "platform/PosixNameResolver.h"
#include "platform/QtDescriptorWatch.h"
#include "platform/QtNameResolver.h"
#include "support/AsioRun.h"
#include "support/TestSupport.h"

using namespace interfaces;
using namespace platform;

namespace {

struct QtLoop {
  std::unique_ptr<DescriptorWatch> NewWatch() { return std::make_unique<QtDescriptorWatch>(); }
  std::unique_ptr<NameResolver> NewResolver() { return std::make_unique<QtNameResolver>(); }
  bool RunUntil(const std::function<bool()>& done, int ms) { return WaitUntil(done, ms); }
  void RunFor(int ms) { ProcessEventsFor(ms); }
};

struct AsioLoop {
  std::unique_ptr<DescriptorWatch> NewWatch() { return std::make_unique<AsioDescriptorWatch>(Io); }
  std::unique_ptr<NameResolver> NewResolver() {
    return std::make_unique<PosixNameResolver>(NewWatch());
  }
  bool RunUntil(const std::function<bool()>& done, int ms) { return RunIoUntil(Io, done, ms); }
  void RunFor(int ms) { RunIoFor(Io, ms); }
  asio::io_context Io{ASIO_CONCURRENCY_HINT_UNSAFE};
};

template <class Loop>
class DescriptorWatchTest : public testing::Test {
 protected:
  DescriptorWatchTest() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Pair);
    Watch = Events.NewWatch();
    Watch->OnReady = [this](bool readable, bool writable) {
      Reports.push_back({readable, writable});
    };
  }
  ~DescriptorWatchTest() override {
    Watch->Stop();
    close(Pair[0]);
    close(Pair[1]);
  }

  Loop Events;
  int Pair[2] = {-1, -1};
  std::unique_ptr<DescriptorWatch> Watch;
  std::vector<std::pair<bool, bool>> Reports;
};

using Loops = testing::Types<QtLoop, AsioLoop>;
TYPED_TEST_SUITE(DescriptorWatchTest, Loops);

TYPED_TEST(DescriptorWatchTest, ReportsWhatIsReadyOncePerWatchEvenIfItWasReadyBefore) {
  // Nothing to read, and no interest in writing: no report.
  this->Watch->Watch(this->Pair[0], true, false);
  this->Events.RunFor(50);
  EXPECT_TRUE(this->Reports.empty());

  ASSERT_EQ(write(this->Pair[1], "x", 1), 1);
  ASSERT_TRUE(this->Events.RunUntil([this] { return !this->Reports.empty(); }, 2000));
  EXPECT_EQ(this->Reports.back(), std::make_pair(true, false));
  this->Events.RunFor(50);
  EXPECT_EQ(this->Reports.size(), 1U);  // once per Watch, though still readable

  // Still unread: watched again, it is reported again at once.
  this->Watch->Watch(this->Pair[0], true, false);
  ASSERT_TRUE(this->Events.RunUntil([this] { return this->Reports.size() == 2; }, 2000));

  // A socket with room to write is writable from the start.
  this->Watch->Watch(this->Pair[0], false, true);
  ASSERT_TRUE(this->Events.RunUntil([this] { return this->Reports.size() == 3; }, 2000));
  EXPECT_TRUE(this->Reports.back().second);

  // Stopped: nothing more, whatever is ready.
  this->Watch->Watch(this->Pair[0], true, true);
  this->Watch->Stop();
  this->Events.RunFor(50);
  EXPECT_EQ(this->Reports.size(), 3U);
}

TYPED_TEST(DescriptorWatchTest, ResolvesWithoutHoldingTheLoopAndForgetsWhatIsCancelled) {
  std::unique_ptr<NameResolver> resolver = this->Events.NewResolver();
  std::vector<std::string> found;
  std::string unknown;
  int answers = 0;
  resolver->Resolve("localhost",
                    [&](const std::vector<std::string>& addresses, const std::string&) {
                      found = addresses;
                      ++answers;
                    });
  resolver->Resolve("no-such-host.invalid",
                    [&](const std::vector<std::string>& addresses, const std::string& error) {
                      EXPECT_TRUE(addresses.empty());
                      unknown = error;
                      ++answers;
                    });
  EXPECT_EQ(answers, 0);  // never inside Resolve
  ASSERT_TRUE(this->Events.RunUntil([&] { return answers == 2; }, 20000));
  EXPECT_FALSE(found.empty());
  EXPECT_FALSE(unknown.empty());

  bool cancelledAnswered = false;
  resolver->Resolve("localhost", [&](const std::vector<std::string>&, const std::string&) {
    cancelledAnswered = true;
  });
  resolver->CancelAll();
  this->Events.RunFor(300);
  EXPECT_FALSE(cancelledAnswered);
}

}  // namespace
