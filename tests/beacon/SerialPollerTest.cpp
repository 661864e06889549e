// The port side on a scripted device: property rules, opening, the start
// command and polling.
#include <gtest/gtest.h>

#include "ReceiverFixtures.h"

using namespace shared;
using namespace posicast;

namespace {

const std::string StartCommand = "AT^SGPSS=1,1\r";

TEST(PortProperties, ConstructionValues) {
  TPollerRig r;
  EXPECT_EQ(r.Gps->Port(), pnCOM1);
  EXPECT_EQ(r.Gps->PortName(), "\\\\.\\COM1");
  EXPECT_EQ(r.Gps->BaudRate(), TBaudRate::br4800);
  EXPECT_EQ(r.Gps->InBufSize(), 2048u);
  EXPECT_EQ(r.Gps->PollingDelay(), 100);
  EXPECT_TRUE(r.Gps->EnableDTROnOpen());
  EXPECT_EQ(r.Gps->InputTimeout(), 200u);
  EXPECT_FALSE(r.Gps->CheckLineStatus());
  EXPECT_FALSE(r.Gps->DebugMode());
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Timer->IsActive());
}

TEST(PortProperties, PortNumberNamesTheDevice) {
  struct {
    TPortNumber port;
    const char* name;
  } const cases[] = {
      {5, "\\\\.\\COM5"}, {20, "\\\\.\\COM20"}, {16, "\\\\.\\COM16"}, {255, "\\\\.\\COM255"}};
  for (const auto& c : cases) {
    TPollerRig r;
    r.Gps->SetPort(c.port);
    EXPECT_EQ(r.Gps->Port(), c.port);
    EXPECT_EQ(r.Gps->PortName(), c.name);
  }
}

TEST(PortProperties, CustomPortKeepsTheName) {
  TPollerRig r;
  r.Gps->SetPortName("/dev/ttyUSB0");
  EXPECT_EQ(r.Gps->Port(), pnCustom);
  r.Gps->SetPort(3);
  r.Gps->SetPort(pnCustom);
  EXPECT_EQ(r.Gps->Port(), pnCustom);
  EXPECT_EQ(r.Gps->PortName(), "\\\\.\\COM3");
  r.Gps->SetPort(256);  // not a port number
  EXPECT_EQ(r.Gps->Port(), pnCustom);
}

TEST(PortProperties, InBufSizeIsClamped) {
  struct {
    std::uint32_t given, kept;
  } const cases[] = {{100, 128},   {0, 128},     {127, 128},    {128, 128},
                     {8192, 8192}, {8193, 8192}, {10000, 8192}, {4000, 4000}};
  for (const auto& c : cases) {
    TPollerRig r;
    r.Gps->SetInBufSize(c.given);
    EXPECT_EQ(r.Gps->InBufSize(), c.kept) << c.given;
    // The read buffer follows: one tick reads no more than it.
    r.Device->Input = std::string(10000, 'x');
    ASSERT_TRUE(r.Gps->OpenPort());
    r.Gps->PollTick();
    EXPECT_EQ(r.Device->ReadSizes, std::vector<std::size_t>{c.kept}) << c.given;
  }
}

TEST(PortProperties, RefusedWhileOpen) {
  TPollerRig r;
  r.Gps->SetPortName("/dev/ttyACM0");
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Gps->SetPort(7);
  r.Gps->SetPortName("/dev/ttyS9");
  r.Gps->SetInBufSize(4096);
  EXPECT_EQ(r.Gps->Port(), pnCustom);
  EXPECT_EQ(r.Gps->PortName(), "/dev/ttyACM0");
  EXPECT_EQ(r.Gps->InBufSize(), 2048u);
  r.Gps->ClosePort();
  r.Gps->SetPort(7);
  EXPECT_EQ(r.Gps->PortName(), "\\\\.\\COM7");
}

TEST(PortProperties, PollingDelay) {
  TPollerRig r;
  for (const std::uint16_t low : {0, 1, 4}) {
    r.Gps->SetPollingDelay(low);
    EXPECT_EQ(r.Gps->PollingDelay(), 5) << low;
  }
  EXPECT_EQ(r.Timer->Starts, 0);  // closed: only stored

  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Timer->Interval(), 5u);
  const int starts = r.Timer->Starts;
  r.Gps->SetPollingDelay(3);  // becomes the current 5: no restart
  EXPECT_EQ(r.Timer->Starts, starts);
  r.Gps->SetPollingDelay(250);
  EXPECT_EQ(r.Timer->Starts, starts + 1);
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 250u);
}

TEST(PortProperties, BaudRateReappliesWhileOpen) {
  TPollerRig r;
  r.Gps->SetBaudRate(TBaudRate::br2400);
  EXPECT_TRUE(r.Device->Applied.empty());
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Purges.clear();
  r.Gps->SetBaudRate(TBaudRate::br9600);
  EXPECT_EQ(r.Gps->BaudRate(), TBaudRate::br9600);
  ASSERT_EQ(r.Device->Applied.size(), 2u);
  EXPECT_EQ(r.Device->Applied[0].BaudRate, 2400u);
  EXPECT_EQ(r.Device->Applied[1].BaudRate, 9600u);
  EXPECT_EQ(r.Device->Purges, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

TEST(PortProperties, LineSettings) {
  struct {
    bool dtr;
    std::uint32_t inBufSize;
    TLineSettings expected;
  } const cases[] = {
      {true, 2048, {4800, true, 512, 512}},
      {false, 2048, {4800, false, 512, 512}},
      {true, 130, {4800, true, 32, 32}},
  };
  for (const auto& c : cases) {
    TPollerRig r;
    r.Gps->SetEnableDTROnOpen(c.dtr);
    r.Gps->SetInBufSize(c.inBufSize);
    ASSERT_TRUE(r.Gps->OpenPort());
    EXPECT_EQ(r.Device->Applied, std::vector<TLineSettings>{c.expected});
    EXPECT_EQ(r.Device->QueueSizes,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{c.inBufSize, c.inBufSize}}));
  }
}

TEST(OpenPort, OpensPollsAndSendsTheStartCommandOnce) {
  TPollerRig r;
  r.Gps->SetPort(4);
  r.Feed("$GPGGA,1");  // left from before: opening starts afresh
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Device->OpenedNames, std::vector<std::string>{"\\\\.\\COM4"});
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 100u);
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "");
  EXPECT_EQ(r.Device->Written, StartCommand);

  EXPECT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Device->Written, StartCommand);
  EXPECT_EQ(r.Device->OpenedNames.size(), 1u);

  r.Gps->ClosePort();
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_FALSE(r.Timer->IsActive());
  EXPECT_EQ(r.Device->Closes, 1);
}

TEST(OpenPort, FailuresLeaveThePortClosed) {
  struct {
    const char* name;
    bool open, apply, purge, queue;
  } const cases[] = {
      {"deviceMissing", false, true, true, true},
      {"lineSettings", true, false, true, true},
      {"purge", true, true, false, true},
      {"queueSizes", true, true, true, false},
  };
  for (const auto& c : cases) {
    TPollerRig r;
    r.Device->OpenResult = c.open;
    r.Device->ApplyResult = c.apply;
    r.Device->PurgeResult = c.purge;
    r.Device->QueueResult = c.queue;
    EXPECT_FALSE(r.Gps->OpenPort()) << c.name;
    EXPECT_FALSE(r.Gps->IsOpen()) << c.name;
    EXPECT_FALSE(r.Device->IsOpen) << c.name;
    EXPECT_FALSE(r.Timer->IsActive()) << c.name;
    EXPECT_EQ(r.Device->Written, "") << c.name;
    // The device's own reason, or what the poller asked that it refused.
    EXPECT_EQ(r.Gps->LastError(),
              c.open ? r.Gps->PortName() + ": the line settings were refused" : "COM1: not there")
        << c.name;
  }
}

TEST(OpenPort, ClosedPortRefusesLineOperations) {
  TPollerRig r;
  EXPECT_FALSE(r.Gps->ApplyLineSettings());
  EXPECT_FALSE(r.Gps->PurgePort(true, true));
  EXPECT_EQ(r.Gps->SendStartCommand(), 0u);
  r.Gps->PollTick();
  EXPECT_TRUE(r.Device->Applied.empty());
  EXPECT_TRUE(r.Device->Purges.empty());
  EXPECT_TRUE(r.Device->ReadSizes.empty());
}

TEST(StartCommand, GivesUpAfterFourSecondsWithoutProgress) {
  TPollerRig r;
  r.Device->AcceptPerWrite = 0;
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Device->Written, "");
  // One clock millisecond per write: more than 4000 ms is the 4001st.
  EXPECT_EQ(r.Device->WriteCalls, 4001);
}

TEST(StartCommand, EveryByteThatGoesOutRestartsThePatience) {
  TPollerRig r;
  r.Device->WriteCostMs = 1000;
  // One byte after every three refusals: 3000 ms between bytes.
  for (int i = 0; i < 13; ++i)
    r.Device->AcceptSchedule.insert(r.Device->AcceptSchedule.end(), {0, 0, 0, 1});
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Device->Written, StartCommand);
}

TEST(StartCommand, PartialWritesContinue) {
  TPollerRig r;
  r.Device->AcceptPerWrite = 5;
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Device->Written, StartCommand);
  EXPECT_EQ(r.Device->WriteCalls, 3);
  EXPECT_EQ(r.Gps->SendStartCommand(), 13u);
}

TEST(StartCommand, TickCountWrapsAround) {
  TPollerRig r;
  r.Clock.SetTick(0xFFFFFF00u);
  r.Device->AcceptPerWrite = 0;
  ASSERT_TRUE(r.Gps->OpenPort());
  EXPECT_EQ(r.Device->WriteCalls, 4001);
}

TEST(Polling, TimerTickHandsTheBytesToTheReceivePath) {
  TPollerRig r;
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  r.Timer->Fire();
  EXPECT_EQ(r.Gps->Receiver().Position().PTime, "123519");
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "\n");
}

TEST(Polling, NothingWaitingOrFailuresReadNothing) {
  TPollerRig r;
  r.RecordEvents();
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Gps->PollTick();  // nothing waiting
  r.Device->Input = "$X\r";
  r.Device->WaitingResult = -1;
  r.Gps->PollTick();
  r.Device->WaitingResult = 0;
  r.Device->ReadResult = false;
  r.Gps->PollTick();
  EXPECT_TRUE(r.Events.empty());
  EXPECT_EQ(r.Device->ReadSizes.size(), 1u);
  r.Device->ReadResult = true;
  r.Gps->PollTick();
  EXPECT_EQ(r.Events, (std::vector<std::string>{"debug $X\r", "data"}));
}

TEST(Polling, TickWhileBusyReadsNothing) {
  TPollerRig r;
  ASSERT_TRUE(r.Gps->OpenPort());
  std::size_t readsInside = 0;
  int calls = 0;
  // A handler that runs a nested event loop may see the next tick.
  r.Gps->Receiver().OnNewGpsData = [&](NmeaReceiver&) {
    if (++calls > 1) return;
    r.Device->Input = "$GPGGA,123520,,,,,0,00,99.99,,,,,,*48\r";
    r.Gps->PollTick();
    readsInside = r.Device->ReadSizes.size();
  };
  r.Device->Input = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
  r.Gps->PollTick();
  EXPECT_EQ(readsInside, 1u);
  EXPECT_EQ(r.Gps->Receiver().Position().PTime, "123519");
  r.Gps->PollTick();
  EXPECT_EQ(r.Gps->Receiver().Position().PTime, "123520");
}

TEST(Reopen, VanishedDeviceIsClosedAndTriedEveryTwoSecondsUntilItIsBack) {
  TPollerRig r;
  r.Gps->SetReopen(true);
  std::vector<std::string> events;
  r.Gps->OnPortLost = [&](TGPSConnector&, const std::string& reason) {
    events.push_back("lost " + reason);
  };
  r.Gps->OnPortReopened = [&](TGPSConnector&) { events.push_back("reopened"); };
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->Input = "$GPGGA,1";
  r.Device->GoneResult = true;

  r.Timer->Fire();  // what the device left is read first
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "$GPGGA,1");
  r.Timer->Fire();
  EXPECT_FALSE(r.Gps->IsOpen());
  EXPECT_TRUE(r.Gps->Reopening());
  EXPECT_EQ(r.Device->Closes, 1);
  EXPECT_TRUE(r.Timer->IsActive());
  EXPECT_EQ(r.Timer->Interval(), 2000u);
  EXPECT_EQ(events, std::vector<std::string>{"lost COM1: hung up"});

  r.Device->OpenResult = false;
  r.Timer->Fire();
  r.Timer->Fire();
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
  EXPECT_EQ(r.Device->Written, StartCommand + StartCommand);
  EXPECT_EQ(r.Gps->Receiver().RxBuffer(), "");
  EXPECT_EQ(events, (std::vector<std::string>{"lost COM1: hung up", "reopened"}));
}

TEST(Reopen, DeviceAbsentAtOpeningIsTriedAgainAndClosePortEndsTheTries) {
  TPollerRig r;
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
  EXPECT_EQ(r.Device->Written, StartCommand);
}

TEST(Reopen, OffKeepsAVanishedDeviceOpenAsBefore) {
  TPollerRig r;
  ASSERT_FALSE(r.Gps->Reopen());
  ASSERT_TRUE(r.Gps->OpenPort());
  r.Device->GoneResult = true;
  r.Device->WaitingResult = -1;
  for (int i = 0; i < 3; ++i) r.Timer->Fire();
  EXPECT_TRUE(r.Gps->IsOpen());
  EXPECT_EQ(r.Device->Closes, 0);

  TPollerRig absent;
  absent.Device->OpenResult = false;
  EXPECT_FALSE(absent.Gps->OpenPort());
  EXPECT_FALSE(absent.Gps->Reopening());
  EXPECT_FALSE(absent.Timer->IsActive());
}

}  // namespace
