// The port side on a scripted device: property rules, opening, the start
// command and polling.
#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "ReceiverFixtures.h"

using namespace interfaces;
using namespace posicast;

namespace {

// Tests the port side of SerialPoller without hardware or real waiting: PollerRig supplies a
// scripted device, and a timer and clock that the tests move by hand. A test sets what the device
// will answer, opens the port, fires ticks, then reads back what device and timer were asked to
// do. Bytes go from the device's Input through a tick into the receive path, whose handlers the
// rig can record as a list of events. A rig built with true also has an input watch: there the
// timer rests while the line is silent, and the watch's firing either starts it or, in raw mode,
// reads at once.
const std::string kStartCommand = "AT^SGPSS=1,1\r";

TEST(SerialPollerPortPropertiesTest, ConstructionValues) {
  PollerRig r;
  EXPECT_EQ(r.Gps->PortName(), "/dev/ttyS0");
  EXPECT_EQ(r.Gps->BaudRate(), LineSpeed::Bps4800);
  EXPECT_EQ(r.Gps->InBufSize(), 2048u);
  EXPECT_EQ(r.Gps->PollingDelay(), 100);
  EXPECT_TRUE(r.Gps->EnableDTROnOpen());
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Timer->IsActive());
}

// The size is forced into 128 to 8192 rather than refused: 127 becomes 128, 8193 becomes 8192, and
// 4000 stays as given.
TEST(SerialPollerPortPropertiesTest, InBufSizeIsClamped) {
  struct {
    std::uint32_t given, kept;
  } const cases[] = {{100, 128},   {0, 128},     {127, 128},    {128, 128},
                     {8192, 8192}, {8193, 8192}, {10000, 8192}, {4000, 4000}};
  for (const auto& c : cases) {
    PollerRig r;
    r.Gps->SetInBufSize(c.given);
    EXPECT_EQ(r.Gps->InBufSize(), c.kept) << c.given;
    // The read buffer follows: one tick reads no more than it.
    r.Device->Input = std::string(10000, 'x');
    ASSERT_TRUE(r.Gps->OpenPort());
    r.Gps->PollTick();
    // The input is longer than the largest buffer, so the buffer alone limits the read. Exactly
    // one read is expected because the rig stays at its initial 4800 baud; faster lines may read
    // more than once in a tick.
    EXPECT_EQ(r.Device->ReadSizes, std::vector<std::size_t>{c.kept}) << c.given;
  }
}

// While the port is open these setters leave the old value in place and report nothing; after
// ClosePort the same call takes effect.
TEST(SerialPollerPortPropertiesTest, RefusedWhileOpen) {
  PollerRig r;
  r.Gps->SetPortName("/dev/ttyACM0");
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Gps->SetPortName("/dev/ttyS9");
  r.Gps->SetInBufSize(4096);
  EXPECT_EQ(r.Gps->PortName(), "/dev/ttyACM0");
  EXPECT_EQ(r.Gps->InBufSize(), 2048u);
  r.Gps->ClosePort();
  r.Gps->SetPortName("/dev/ttyS9");
  EXPECT_EQ(r.Gps->PortName(), "/dev/ttyS9");
}

// Delays below 5 are raised to 5 before they are compared with the current one, which decides
// whether a running timer is restarted.
TEST(SerialPollerPortPropertiesTest, PollingDelay) {
  PollerRig r;
  for (const std::uint16_t low : std::array<std::uint16_t, 3>{0, 1, 4}) {
    r.Gps->SetPollingDelay(low);
    EXPECT_EQ(r.Gps->PollingDelay(), 5) << low;
  }
  EXPECT_EQ(r.Timer->Starts, 0);  // closed: only stored

  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Timer->Interval(), 5u);
  const int starts = r.Timer->Starts;
  r.Gps->SetPollingDelay(3);  // becomes the current 5: no restart
  EXPECT_EQ(r.Timer->Starts, starts);
  // A delay that really differs restarts the running timer once, with the new interval, and the
  // port needs no reopening.
  r.Gps->SetPollingDelay(250);
  EXPECT_EQ(r.Timer->Starts, starts + 1);
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 250u);
}

// On a closed port the speed is only stored, and opening applies it. On an open port the change
// goes to the device at once.
TEST(SerialPollerPortPropertiesTest, BaudRateReappliesWhileOpen) {
  PollerRig r;
  r.Gps->SetBaudRate(LineSpeed::Bps2400);
  EXPECT_TRUE(r.Device->Applied.empty());
  ASSERT_TRUE(r.Gps->OpenPort());
  // Forgets the purge made by opening, so that the check below sees only the one caused by the new
  // speed. Both directions are purged.
  r.Device->Purges.clear();
  r.Gps->SetBaudRate(LineSpeed::Bps9600);
  EXPECT_EQ(r.Gps->BaudRate(), LineSpeed::Bps9600);
  ASSERT_EQ(r.Device->Applied.size(), 2u);
  EXPECT_EQ(r.Device->Applied[0].BaudRate, 2400u);
  EXPECT_EQ(r.Device->Applied[1].BaudRate, 9600u);
  EXPECT_EQ(r.Device->Purges, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

TEST(SerialPollerPortPropertiesTest, LineSettings) {
  for (const bool dtr : {true, false}) {
    PollerRig r;
    r.Gps->SetEnableDTROnOpen(dtr);
    ASSERT_TRUE(r.Gps->OpenPort());
    // Comparing the whole list also proves that opening applies the settings only once.
    EXPECT_EQ(r.Device->Applied, (std::vector<LineSettings>{{4800, dtr}})) << dtr;
  }
}

TEST(SerialPollerOpenPortTest, OpensPollsAndSendsTheStartCommandOnce) {
  PollerRig r;
  r.Gps->SetPortName("/dev/ttyS3");
  // An unfinished sentence in RxBuffer would otherwise be joined to the first bytes of the new
  // connection.
  r.Feed("$GPGGA,1");  // left from before: opening starts afresh
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Device->OpenedNames, std::vector<std::string>{"/dev/ttyS3"});
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 100u);
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "");
  EXPECT_EQ(r.Device->Written, kStartCommand);

  // Opening an open port succeeds but does not touch the device: no second open and no second
  // start command.
  EXPECT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Device->Written, kStartCommand);
  EXPECT_EQ(r.Device->OpenedNames.size(), 1u);

  r.Gps->ClosePort();
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Timer->IsActive());
  EXPECT_EQ(r.Device->Closes, 1);
}

// Opening goes through three steps that can fail: opening the device, applying the line settings
// and purging. Whichever fails, the device must end up closed, the timer stopped and the start
// command unsent.
TEST(SerialPollerOpenPortTest, FailuresLeaveThePortClosed) {
  struct {
    const char* name;
    bool open, apply, purge;
  } const cases[] = {
      {"deviceMissing", false, true, true},
      {"lineSettings", true, false, true},
      {"purge", true, true, false},
  };
  for (const auto& c : cases) {
    PollerRig r;
    r.Device->OpenResult = c.open;
    r.Device->ApplyResult = c.apply;
    r.Device->PurgeResult = c.purge;
    EXPECT_FALSE(r.Gps->OpenPort()) << c.name;
    EXPECT_FALSE(r.Gps->IsOpen()) << c.name;
    EXPECT_FALSE(r.Device->IsOpen) << c.name;
    EXPECT_FALSE(r.Timer->IsActive()) << c.name;
    EXPECT_EQ(r.Device->Written, "") << c.name;
    // The device's own reason, or what the poller asked that it refused.
    EXPECT_EQ(r.Gps->LastError(), c.open ? r.Gps->PortName() + ": the line settings were refused"
                                         : "/dev/ttyS0: not there")
        << c.name;
  }
}

// On a closed port each operation fails by its return value, or does nothing in the case of the
// tick, and none of them reaches the device.
TEST(SerialPollerOpenPortTest, ClosedPortRefusesLineOperations) {
  PollerRig r;
  EXPECT_FALSE(r.Gps->ApplyLineSettings());
  EXPECT_FALSE(r.Gps->PurgePort(true, true));
  EXPECT_EQ(r.Gps->SendStartCommand(), 0u);
  r.Gps->PollTick();
  EXPECT_TRUE(r.Device->Applied.empty());
  EXPECT_TRUE(r.Device->Purges.empty());
  EXPECT_TRUE(r.Device->ReadSizes.empty());
}

TEST(SerialPollerStartCommandTest, TakesWhatTheDeviceTakesAtOnceAndDropsTheRest) {
  // What the device takes per write; a refusal ends the command, so that a
  // line without room costs one write and no wait.
  struct {
    const char* name;
    std::string command;
    // Each entry is the most that one write accepts, used in order. The start command has 13
    // bytes, so {5, 5, 5} takes 5, 5 and 3 in three writes, while {5, 0, 1000} ends at the 0 and
    // leaves the 1000 unused.
    std::deque<std::size_t> accepted;
    std::string written;
    int writeCalls;
  } const cases[] = {
      {"all at once", kStartCommand, {1000}, kStartCommand, 1},
      {"in pieces", kStartCommand, {5, 5, 5}, kStartCommand, 3},
      {"no room", kStartCommand, {0, 1000}, "", 1},
      {"room runs out", kStartCommand, {5, 0, 1000}, "AT^SG", 2},
      {"another command", "$PMTK101*32\r", {1000}, "$PMTK101*32\r", 1},
      {"none", "", {1000}, "", 0},
  };
  for (const auto& c : cases) {
    PollerRig r;
    r.Gps->SetStartCommand(c.command);
    r.Device->AcceptSchedule = c.accepted;
    ASSERT_TRUE(r.Gps->OpenPort()) << c.name;
    EXPECT_EQ(r.Device->Written, c.written) << c.name;
    EXPECT_EQ(r.Device->WriteCalls, c.writeCalls) << c.name;
  }
}

// The return value is the number of bytes the device took. Each call starts from the first byte
// again; the rest of a command that was cut short is not sent later.
TEST(SerialPollerStartCommandTest, SentAgainByHandItReportsWhatWentOut) {
  PollerRig r;
  ASSERT_TRUE(r.Gps->OpenPort());
  // The first write takes 5 bytes and the second none, which ends this command after "AT^SG".
  r.Device->AcceptSchedule = {5, 0};
  EXPECT_EQ(r.Gps->SendStartCommand(), 5u);
  // The schedule is used up by now, so this per-write limit applies and all 13 bytes go out.
  r.Device->AcceptPerWrite = 1000;
  EXPECT_EQ(r.Gps->SendStartCommand(), 13u);
  EXPECT_EQ(r.Device->Written, kStartCommand + "AT^SG" + kStartCommand);
}

TEST(SerialPollerPollingTest, TimerTickHandsTheBytesToTheReceivePath) {
  PollerRig r;
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  r.Timer->Fire();
  EXPECT_EQ(r.Gps->Receiver().Position().PTime, "123519");
  // The CR completes the sentence. The LF behind it stays in the buffer as the start of whatever
  // comes next.
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "\n");
}

TEST(SerialPollerPollingTest, NothingWaitingOrFailuresReadNothing) {
  PollerRig r;
  r.RecordEvents();
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Gps->PollTick();  // nothing waiting
  r.Device->Input = "$X\r";
  // A failed read must leave the bytes with the device: no event is seen for them now, and the
  // later tick delivers them whole.
  r.Device->ReadResult = false;
  r.Gps->PollTick();
  EXPECT_TRUE(r.Events.empty());
  r.Device->ReadResult = true;
  r.Gps->PollTick();
  EXPECT_EQ(r.Events, (std::vector<std::string>{"debug $X\r", "data"}));
}

// PollTick must not be entered twice. A nested tick returns without reading, so the new bytes stay
// with the device until the next tick outside the handler.
TEST(SerialPollerPollingTest, TickWhileBusyReadsNothing) {
  PollerRig r;
  ASSERT_TRUE(r.Gps->OpenPort());
  std::size_t readsInside = 0;
  int calls = 0;
  // A handler that runs a nested event loop may see the next tick.
  r.On.Batch = [&] {
    // The second outer tick calls this handler again; without the guard it would refill the input
    // and poll once more.
    if (++calls > 1) return;
    r.Device->Input = "$GPGGA,123520,,,,,0,00,99.99,,,,,,*48\r";
    r.Gps->PollTick();
    readsInside = r.Device->ReadSizes.size();
  };
  r.Device->Input = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
  r.Gps->PollTick();
  // Still the one read of the outer tick, so the nested one did not get as far as the device.
  EXPECT_EQ(readsInside, 1u);
  EXPECT_EQ(r.Gps->Receiver().Position().PTime, "123519");
  r.Gps->PollTick();
  EXPECT_EQ(r.Gps->Receiver().Position().PTime, "123520");
}

// Follows one loss from the last bytes to the reopened port. The same timer serves both states: it
// ticks at the polling delay while the port is open and every 2000 ms while it is being tried
// again.
TEST(SerialPollerReopenTest, VanishedDeviceIsClosedAndTriedEveryTwoSecondsUntilItIsBack) {
  PollerRig r;
  r.Gps->SetReopen(true);
  struct : SerialPortEvents {
    void PortLost(SerialPoller&, const std::string& reason) override {
      Seen.push_back("lost " + reason);
    }
    void PortReopened(SerialPoller&) override { Seen.push_back("reopened"); }
    std::vector<std::string> Seen;
  } told;
  std::vector<std::string>& events = told.Seen;
  r.Gps->SetPortEvents(&told);
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = "$GPGGA,1";
  r.Device->GoneResult = true;

  r.Timer->Fire();  // what the device left is read first
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "$GPGGA,1");
  // Only a tick that finds no more input acts on the missing device: it closes the port, reports
  // the loss with its reason and slows the timer.
  r.Timer->Fire();
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_TRUE(r.Gps->Reopening());
  EXPECT_EQ(r.Device->Closes, 1);
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 2000u);
  EXPECT_EQ(events, std::vector<std::string>{"lost /dev/ttyS0: hung up"});

  r.Device->OpenResult = false;
  r.Timer->Fire();
  r.Timer->Fire();
  // The first opening and the two failed tries.
  EXPECT_EQ(r.Device->OpenedNames.size(), 3u);
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 2000u);

  // A device that opens but cannot take the line settings is tried again too.
  r.Device->OpenResult = true;
  r.Device->ApplyResult = false;
  r.Timer->Fire();
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 2000u);

  r.Device->ApplyResult = true;
  r.Device->GoneResult = false;
  r.Timer->Fire();
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Gps->Reopening());
  EXPECT_EQ(r.Timer->Interval(), 100u);
  // One command from the first opening and one from the successful try; the try that failed on the
  // line settings sent nothing.
  EXPECT_EQ(r.Device->Written, kStartCommand + kStartCommand);
  // The "$GPGGA,1" read before the loss is gone, since reopening starts with an empty buffer just
  // as opening does.
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "");
  // The failed tries in between are not reported: one loss, then one return.
  EXPECT_EQ(events, (std::vector<std::string>{"lost /dev/ttyS0: hung up", "reopened"}));
}

// With reopening on, OpenPort still returns false for an absent device, but it leaves the timer
// running for further tries. Callers must therefore look at Reopening() to tell this from a final
// failure, and ClosePort cancels the tries even though no port is open.
TEST(SerialPollerReopenTest, DeviceAbsentAtOpeningIsTriedAgainAndClosePortEndsTheTries) {
  PollerRig r;
  r.Gps->SetReopen(true);
  r.Device->OpenResult = false;
  EXPECT_FALSE(r.Gps->OpenPort());
  EXPECT_TRUE(r.Gps->Reopening());
  EXPECT_EQ(r.Timer->Interval(), 2000u);
  r.Gps->ClosePort();
  EXPECT_FALSE(r.Gps->Reopening());
  EXPECT_FALSE(r.Timer->IsActive());

  EXPECT_FALSE(r.Gps->OpenPort());
  r.Device->OpenResult = true;
  r.Timer->Fire();
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Device->Written, kStartCommand);
}

// Reopening is off unless asked for. Then a device that vanishes stays open and is polled on, and
// one that is absent at opening fails without starting the timer.
TEST(SerialPollerReopenTest, OffKeepsAVanishedDeviceOpenAsBefore) {
  PollerRig r;
  ASSERT_FALSE(r.Gps->Reopen());
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->GoneResult = true;
  r.Device->ReadResult = false;
  for (int i = 0; i < 3; ++i) r.Timer->Fire();
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Device->Closes, 0);

  PollerRig absent;
  absent.Device->OpenResult = false;
  EXPECT_FALSE(absent.Gps->OpenPort());
  EXPECT_FALSE(absent.Gps->Reopening());
  EXPECT_FALSE(absent.Timer->IsActive());
}

const std::string kGgaLine =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// With a watch, an open port needs no ticks until input arrives. Closing must disarm the watch as
// well as leave the timer stopped.
TEST(SerialPollerWokenByInputTest, ASilentLineRunsNoTimer) {
  PollerRig r(true);
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_TRUE(r.Watch->Armed);
  EXPECT_FALSE(r.Timer->IsActive());
  r.Gps->ClosePort();
  EXPECT_FALSE(r.Watch->Armed);
  EXPECT_FALSE(r.Timer->IsActive());
}

// A hung-up device counts as readable: the tick that follows finds it gone,
// and the tries to open it again run on the same timer as the ticks did.
TEST(SerialPollerWokenByInputTest, AVanishedDeviceIsReopenedAndWatchedAgain) {
  PollerRig r(true);
  r.Gps->SetReopen(true);
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->GoneResult = true;
  // Outside raw mode the watch only starts the timer; it is the tick fired below that discovers
  // the loss.
  r.Watch->Fire();
  ASSERT_TRUE(r.Timer->IsActive());
  r.Timer->Fire();
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Watch->Armed);
  EXPECT_EQ(r.Timer->Interval(), SerialPoller::kReopenDelay);

  r.Device->GoneResult = false;
  r.Timer->Fire();
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Gps->Reopening());
  // Silent again: waiting for input, no ticks.
  EXPECT_TRUE(r.Watch->Armed);
  EXPECT_FALSE(r.Timer->IsActive());
}

// Input is read at the next tick of the grid the opening started, as a
// polling timer started then would have read it; from there the period
// runs until two ticks in a row find nothing.
TEST(SerialPollerWokenByInputTest, InputIsReadOnTheTickGridOfTheOpening) {
  struct Case {
    long long OpenedAt;
    std::uint32_t ArrivedAfter;
    std::uint16_t Period;
    // What is left of the running period: Period minus ArrivedAfter modulo Period. For 230 at a
    // period of 100 that is 100 - 30 = 70, and for 12 at a period of 5 it is 5 - 2 = 3. In the
    // 0xFFFFFFF0 case the time grows past 32 bits between opening and arrival, yet 0x30 = 48 ms
    // must still leave 52.
    unsigned FirstDelay;
  } cases[] = {
      {1000, 230, 100, 70},  {1000, 5, 100, 95},
      {1000, 100, 100, 100},  // on a tick: the next one
      {1000, 1999, 100, 1},  {0xFFFFFFF0, 0x30, 100, 52},
      {1000, 12, 5, 3},
  };
  for (const Case& c : cases) {
    PollerRig r(true);
    r.RecordEvents();
    r.Gps->SetPollingDelay(c.Period);
    r.Device->WriteCostMs = 0;  // the start command takes no time here
    r.Clock.SetSteady(At(c.OpenedAt));
    ASSERT_TRUE(r.Gps->OpenPort());
    r.Clock.AdvanceMs(c.ArrivedAfter);
    r.Device->Input = kGgaLine;
    r.Watch->Fire();
    EXPECT_TRUE(r.Timer->IsActive()) << c.ArrivedAfter;
    EXPECT_EQ(r.Timer->Interval(), c.FirstDelay) << c.ArrivedAfter;
    EXPECT_TRUE(r.Events.empty()) << "read before the tick";

    r.Timer->Fire();
    EXPECT_EQ(r.Events.back(), "data");
    EXPECT_TRUE(r.Timer->IsActive());
    // The shortened first delay served only to reach the grid; from here the full period applies.
    EXPECT_EQ(r.Timer->Interval(), c.Period);
    EXPECT_FALSE(r.Watch->Armed);

    r.Device->Input = "$GPGSA,A,3\r\n";
    r.Timer->Fire();
    // Each of the two sentences brought two events, and the count stays at 4 through the empty
    // ticks below.
    EXPECT_EQ(r.Events.size(), 4u);
    EXPECT_TRUE(r.Timer->IsActive());

    r.Timer->Fire();  // nothing came: one more tick, as between sentences
    EXPECT_TRUE(r.Timer->IsActive());
    EXPECT_FALSE(r.Watch->Armed);
    r.Timer->Fire();  // nothing again: back to waiting
    EXPECT_FALSE(r.Timer->IsActive());
    EXPECT_TRUE(r.Watch->Armed);
    EXPECT_EQ(r.Events.size(), 4u);
  }
}

// Raw mode does not wait for the tick grid: the watch's firing reads directly and stays armed, so
// the timer is not started even once.
TEST(SerialPollerWokenByInputTest, RawModeRelaysAsSoonAsTheBytesAreThere) {
  PollerRig r(true);
  r.RecordEvents();
  r.Gps->Receiver().SetRawMode(true);
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = kGgaLine.substr(0, 30);
  r.Watch->Fire();
  // The first 30 characters hold no CR, so they are kept until the rest arrives.
  EXPECT_TRUE(r.Events.empty());
  EXPECT_TRUE(r.Watch->Armed);
  r.Device->Input = kGgaLine.substr(30);
  r.Watch->Fire();
  EXPECT_EQ(r.Events,
            (std::vector<std::string>{"debug " + kGgaLine.substr(0, kGgaLine.size() - 1),
                                      "sentence " + kGgaLine.substr(0, kGgaLine.size() - 1)}));
  EXPECT_TRUE(r.Watch->Armed);
  EXPECT_FALSE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Starts, 0);
}

// A burst larger than the read buffer is read in one wake-up: what stayed
// behind would not wake the watch again.
TEST(SerialPollerWokenByInputTest, RawModeTakesABurstLargerThanTheBuffer) {
  PollerRig r(true);
  r.RecordEvents();
  r.Gps->SetInBufSize(128);
  r.Gps->Receiver().SetRawMode(true);
  ASSERT_TRUE(r.Gps->OpenPort());
  // Five lines of 67 characters make 335, which needs at least three reads of up to 128. Each line
  // yields two events, hence the 10 below.
  for (int i = 0; i < 5; ++i) r.Device->Input += kGgaLine;
  r.Watch->Fire();
  EXPECT_EQ(r.Events.size(), 10u);
  EXPECT_EQ(r.Device->Input, "");
  EXPECT_TRUE(r.Watch->Armed);
}

// A device that hung up is readable for ever and yields nothing: it is
// looked at once a tick, never in a loop.
TEST(SerialPollerWokenByInputTest, ADeviceThatYieldsNothingIsLeftToTheTicks) {
  for (const bool raw : {false, true}) {
    PollerRig r(true);
    r.Gps->Receiver().SetRawMode(raw);
    ASSERT_TRUE(r.Gps->OpenPort());
    // Every read fails from here on, although the watch keeps firing.
    r.Device->ReadResult = false;
    for (int tick = 0; tick < 3; ++tick) {
      r.Watch->Fire();
      EXPECT_FALSE(r.Watch->Armed) << raw;
      EXPECT_TRUE(r.Timer->IsActive()) << raw;
      r.Timer->Fire();
      EXPECT_FALSE(r.Watch->Armed) << raw;
      // This is the second tick in a row without input, which stops the timer and arms the watch
      // again. The cycle must repeat unchanged, so it runs three times in both modes.
      r.Timer->Fire();
      EXPECT_TRUE(r.Watch->Armed) << raw;
      EXPECT_FALSE(r.Timer->IsActive()) << raw;
    }
  }
}

// A tick that arrives while a batch is being handled reads nothing, but it must not count as a
// silent one or stop the timer, because the outer tick did find input.
TEST(SerialPollerWokenByInputTest, ATickWhileBusyKeepsTheTicksGoing) {
  PollerRig r(true);
  ASSERT_TRUE(r.Gps->OpenPort());
  int calls = 0;
  r.On.Batch = [&] {
    if (++calls == 1) r.Timer->Fire();  // a nested loop's tick
  };
  r.Device->Input = kGgaLine;
  r.Watch->Fire();
  r.Timer->Fire();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_FALSE(r.Watch->Armed);
}

// The exception reaches whoever fired the watch, but the watch is armed again on the way out. With
// no timer running in raw mode, nothing else would wake the port for later input.
TEST(SerialPollerWokenByInputTest, AFailingHandlerInRawModeDoesNotEndTheWatch) {
  PollerRig r(true);
  r.Gps->Receiver().SetRawMode(true);
  r.On.Relayed = [](const std::string&) { throw std::runtime_error("Send failed"); };
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = kGgaLine;
  EXPECT_THROW(r.Watch->Fire(), std::runtime_error);
  EXPECT_TRUE(r.Watch->Armed);
}

TEST(SerialPollerWokenByInputTest, ANewPeriodStartsANewGrid) {
  PollerRig r(true);
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = kGgaLine;
  r.Watch->Fire();
  ASSERT_TRUE(r.Timer->IsActive());
  r.Clock.AdvanceMs(33);
  // Changing the period drops the pending tick and goes back to waiting on the watch. The input is
  // still unread, so the watch can fire for it again.
  r.Gps->SetPollingDelay(50);
  EXPECT_FALSE(r.Timer->IsActive());
  EXPECT_TRUE(r.Watch->Armed);
  r.Clock.AdvanceMs(20);
  r.Watch->Fire();
  // The new grid starts at the change, not at the opening: 20 ms into a period of 50 leaves 30.
  EXPECT_EQ(r.Timer->Interval(), 30u);
}

}  // namespace
