// Start-up from the command line and "posicast.ini", labels and debug records.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "BeaconRig.h"
#include "common/ConfigLocation.h"
#include "common/DateTime.h"
#include "common/IniFile.h"

using namespace common;
using namespace posicast;

namespace fs = std::filesystem;

// Checks how command-line switches and INI text turn into a running beacon, and what that beacon
// then notes, logs and shows in its labels. Each test builds its own BeaconRig, whose service,
// receiver link, listener and view are read directly afterwards. Start-up has an order the tests
// lean on: the settings reach the receiver link, the debug log takes its first record, then the
// receiver is opened and the socket listens, so a failing log holds back the last two. Timers are
// fired and the clock is moved by hand; only effects that cross a socket or a pty are waited for.
TEST(BeaconServiceStartUpTest, IniKeysReachTheComponents) {
  struct Case {
    // Text for the [gpsd] section, or noFile to leave the INI file out altogether.
    std::string lines;
    std::string portName;
    LineSpeed baud;
    bool raw;
    std::string ipport;
  };
  const std::string com1 = "/dev/ttyS0";
  // Kept apart from an empty string, which still writes a file with a bare [gpsd] section; both
  // must give the defaults.
  const std::string noFile = "(no file)";
  // The comport rows fit a number cut to its low byte and counted from 1: 268 leaves 12, hence
  // ttyS11, and -1 leaves 255, hence ttyS254. 256 leaves 0, which like 0 itself gives ttyS0. Both
  // hex forms, 0x2580 and $2580, are 9600. Key names ignore case, but the value yes does not.
  const std::vector<Case> cases = {
      {noFile, com1, LineSpeed::Bps4800, false, "2947"},
      {"", com1, LineSpeed::Bps4800, false, "2947"},
      {"comport=0\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"comport=12\n", "/dev/ttyS11", LineSpeed::Bps4800, false, "2947"},
      {"comport=268\n", "/dev/ttyS11", LineSpeed::Bps4800, false, "2947"},
      {"comport=256\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"comport=-1\n", "/dev/ttyS254", LineSpeed::Bps4800, false, "2947"},
      {"comport=seven\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"baudrate=1200\n", com1, LineSpeed::Bps1200, false, "2947"},
      {"baudrate=2400\n", com1, LineSpeed::Bps2400, false, "2947"},
      {"baudrate=9600\n", com1, LineSpeed::Bps9600, false, "2947"},
      {"baudrate=19200\n", com1, LineSpeed::Bps19200, false, "2947"},
      {"baudrate=57600\n", com1, LineSpeed::Bps57600, false, "2947"},
      {"baudrate=115201\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"baudrate=fast\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"baudrate=0x2580\n", com1, LineSpeed::Bps9600, false, "2947"},
      {"baudrate=$2580\n", com1, LineSpeed::Bps9600, false, "2947"},
      {"rawmode=yes\n", com1, LineSpeed::Bps4800, true, "2947"},
      {"rawmode=YES\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"rawmode=Yes\n", com1, LineSpeed::Bps4800, false, "2947"},
      {"RawMode = yes \n", com1, LineSpeed::Bps4800, true, "2947"},
      {"ipport=gpsd\n", com1, LineSpeed::Bps4800, false, "gpsd"},
      {"comport=3\nportname=/dev/ttyUSB7\n", "/dev/ttyUSB7", LineSpeed::Bps4800, false, "2947"},
      {"portname=\n", com1, LineSpeed::Bps4800, false, "2947"},
  };
  for (const Case& c : cases) {
    BeaconRig rig;
    // A log that fails its first record ends the start-up after the INI is
    // read, before the port opens or the socket listens on a fixed port.
    fs::create_symlink("/dev/full", rig.Dir / "debug.log");
    if (c.lines != noFile) WriteFileText(rig.Dir / "posicast.ini", "[gpsd]\n" + c.lines);
    // The -d is what makes start-up write to the log and so fail there; without it the default
    // rows would go on to a real serial port and to port 2947.
    const BeaconSettings settings = ReadBeaconSettings({"-d"}, BeaconFilesIn(rig.Dir));
    RunGuarded([&] { rig.Service->Start(settings); });
    // Asserted, not expected: if start-up got past the log, the remaining rows must not run
    // against real devices.
    ASSERT_FALSE(rig.Listener.IsListening());
    EXPECT_EQ(rig.ReceiverLink->PortName(), c.portName) << c.lines;
    EXPECT_EQ(rig.ReceiverLink->BaudRate(), c.baud) << c.lines;
    EXPECT_EQ(rig.ReceiverLink->Receiver().RawMode(), c.raw) << c.lines;
    // Read from the settings because nothing listens here. The value stays text, so a service name
    // such as gpsd passes through unresolved.
    EXPECT_EQ(settings.Port, c.ipport) << c.lines;
  }
}

// Installed, a beacon opens only a device its INI file names: a PC's first
// serial port may be a console, a UPS or a modem.
// A NUL byte makes portname unreadable; falling back to comport's first
// serial port would write the start command to whatever is there.
TEST(BeaconServiceStartUpTest, APortNameThatCannotBeTakenOpensNothing) {
  // Both spellings must be caught, since key names are matched without regard to case.
  for (const std::string& key : {std::string("portname"), std::string("PortName")}) {
    SCOPED_TRACE(key);
    BeaconRig rig;
    // The NUL is added as a one-character string because inside a literal it would end the text
    // there, and the x and the line end would be lost.
    rig.Start({}, key + "=/dev/ttyUSB0" + std::string(1, '\0') + "x\n");
    EXPECT_TRUE(rig.Device->ConsoleOpenings.empty());
    EXPECT_FALSE(rig.ReceiverLink->IsOpen());
    EXPECT_TRUE(rig.Listener.IsListening());
    // Only the two ends of the note are compared, as the INI path between them differs with each
    // rig. The key is given as portname for either spelling.
    EXPECT_TRUE(std::any_of(rig.View.Notes.begin(), rig.View.Notes.end(), [](const std::string& n) {
      return n.starts_with("no receiver opened: [gpsd] portname in ") &&
             n.ends_with(" holds a NUL byte; name the device again");
    }));
  }
}

// A missing device name must hold back only the receiver: the beacon listens in each row. A
// commented-out portname counts as no name.
TEST(BeaconServiceStartUpTest, InstalledBeaconOpensOnlyANamedReceiver) {
  const struct {
    const char* What;
    bool Installed;
    std::string Lines;  // %pty% is the receiver's device
    bool Opened;
  } cases[] = {
      {"installed, nothing named", true, "ipport=0\n", false},
      {"installed, a comment names it", true, ";portname=%pty%\nipport=0\n", false},
      {"installed, portname", true, "portname=%pty%\nipport=0\n", true},
      {"where it was built", false, "portname=%pty%\nipport=0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    BeaconRig rig;
    // The row is const and each rig has a pty of its own, so the placeholder is filled in on a
    // copy.
    std::string lines = c.Lines;
    // The first row has no placeholder, and replace() at npos would throw. The 5 below is the
    // length of %pty%.
    if (const auto at = lines.find("%pty%"); at != std::string::npos)
      lines.replace(at, 5, rig.Pty.SlavePath());
    const fs::path ini = rig.Dir / "posicast.ini";
    // Port 0 in the rows lets the system pick a free port, so the listener cannot clash with a
    // gpsd on this machine.
    WriteFileText(ini, "[gpsd]\n" + lines);
    RunGuarded(
        [&] { rig.Service->Start(ReadBeaconSettings({}, BeaconFilesIn(rig.Dir, c.Installed))); });
    EXPECT_TRUE(rig.Listener.IsListening());
    EXPECT_EQ(rig.ReceiverLink->IsOpen(), c.Opened);
    const std::string told = "no receiver opened: name its device in " + ini.string();
    // Compared with the opposite of Opened, so the note must appear when nothing was opened and
    // must be absent when something was.
    EXPECT_EQ(std::any_of(rig.View.Notes.begin(), rig.View.Notes.end(),
                          [&](const std::string& note) { return note.starts_with(told); }),
              !c.Opened);
  }
}

TEST(BeaconServiceStartUpTest, BaudRateIsTheLineSpeedOfTheDevice) {
  // termios speeds are constants to be matched by name, not numbers to compute with, so each INI
  // text is paired with its constant. 300 and 460800 are real line speeds but outside the accepted
  // set, so they fall back to 4800 like plain nonsense. 0x1C200 is 115200.
  const std::pair<std::string, speed_t> cases[] = {
      {"1200", B1200},     {"2400", B2400},      {"4800", B4800},   {"9600", B9600},
      {"19200", B19200},   {"38400", B38400},    {"57600", B57600}, {"115200", B115200},
      {"230400", B230400}, {"0x1C200", B115200}, {"300", B4800},    {"115201", B4800},
      {"460800", B4800},   {"fast", B4800},      {"", B4800},
  };
  for (const auto& [value, speed] : cases) {
    BeaconRig rig;
    // Opened before the beacon, it reads back what the beacon set.
    const int probe = open(rig.Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    rig.Start({}, "baudrate=" + value + "\n");
    ASSERT_TRUE(rig.ReceiverLink->IsOpen()) << value;
    termios tio{};
    ASSERT_EQ(tcgetattr(probe, &tio), 0);
    // Input and output speed are stored separately in termios, so both are checked.
    EXPECT_EQ(cfgetispeed(&tio), speed) << value;
    EXPECT_EQ(cfgetospeed(&tio), speed) << value;
    close(probe);
  }
}

TEST(BeaconServiceStartUpTest, SettingsItCannotTakeAreNotedAndTheDefaultsUsed) {
  BeaconRig rig;
  // The misspelt key must not touch the device: the receiver still opens at the end of the test.
  rig.Start({}, "rawmode=Yes\nportnmae=/dev/ttyUSB0\n");
  const std::string ini = (rig.Dir / "posicast.ini").string();
  // The whole list is compared, which fixes the order, warnings before the listening note, and
  // rules out further notes.
  EXPECT_EQ(rig.View.Notes,
            (std::vector<std::string>{
                "warning: " + ini + ": [gpsd] rawmode=Yes: expected yes or no; using no",
                "warning: " + ini + ": [gpsd] portnmae: unknown key, ignored",
                "listening on port " + std::to_string(rig.Port())}));
  EXPECT_FALSE(rig.ReceiverLink->Receiver().RawMode());
  EXPECT_TRUE(rig.ReceiverLink->IsOpen());
}

TEST(BeaconServiceStartUpTest, LogKeepReachesTheLogWriter) {
  // 0 is a setting of its own and must not be mistaken for "not set", which is -1. Other negative
  // numbers and text that is no number also become -1.
  const std::pair<std::string, int> cases[] = {
      {"", -1}, {"logkeep=3\n", 3}, {"logkeep=0\n", 0}, {"logkeep=-7\n", -1}, {"logkeep=x\n", -1}};
  for (const auto& [lines, keep] : cases) {
    BeaconRig rig;
    rig.Start({"-d"}, lines);
    // The log is there because of -d; the assertion guards the dereference on the next line.
    ASSERT_NE(rig.Service->DebugLog(), nullptr);
    EXPECT_EQ(rig.Service->DebugLog()->KeepRotated, keep) << lines;
  }
}

TEST(BeaconServiceStartUpTest, ReopenIsOnUnlessSetToNo) {
  // Only the exact lower-case no switches it off, so No leaves the default standing.
  const std::pair<std::string, bool> cases[] = {
      {"", true}, {"reopen=yes\n", true}, {"reopen=no\n", false}, {"reopen=No\n", true}};
  for (const auto& [lines, reopen] : cases) {
    BeaconRig rig;
    rig.Start({}, lines);
    EXPECT_EQ(rig.ReceiverLink->Reopen(), reopen) << lines;
  }
}

TEST(BeaconServiceStartUpTest, StartCommandKeyReplacesTheCommandOrDropsIt) {
  // A carriage return is added to whatever command is set. Blanks around a bare value are trimmed,
  // while quotes are removed and the blanks inside them kept. An empty value means no command at
  // all, not a lone carriage return.
  const std::pair<std::string, std::string> cases[] = {
      {"", "AT^SGPSS=1,1\r"},
      {"startcommand=$PMTK101*32\n", "$PMTK101*32\r"},
      {"StartCommand = AT+CGPS=1 \n", "AT+CGPS=1\r"},
      {"startcommand=\" AT+CGPS=1 \"\n", " AT+CGPS=1 \r"},
      {"startcommand=\n", ""},
      {"startcommand=\"\"\n", ""},
  };
  for (const auto& [lines, command] : cases) {
    BeaconRig rig;
    rig.Start({}, lines);
    EXPECT_EQ(rig.ReceiverLink->StartCommand(), command) << lines;
    // The first note names the port; a warning would follow it.
    EXPECT_EQ(rig.View.Notes.size(), 1u) << lines;
  }
}

TEST(BeaconServiceReceiverTest, VanishedReceiverIsNotedLoggedAndTriedAgain) {
  BeaconRig rig;
  rig.Start({"-d"});
  ASSERT_TRUE(rig.ReceiverLink->IsOpen());
  // Closing the master end is how a pty imitates an unplugged receiver: the beacon's side then
  // reports a hang-up or end of file.
  rig.Pty.CloseMaster();
  EXPECT_TRUE(WaitUntil([&] {
    rig.PollTimer->Fire();
    return !rig.ReceiverLink->IsOpen();
  }));
  ASSERT_EQ(rig.View.Notes.size(), 2u);  // after "listening on port ..."
  // rfind from position 0 is a prefix test. The system's reason follows the path and is left open
  // here.
  EXPECT_EQ(rig.View.Notes[1].rfind("receiver gone: " + rig.ReceiverPath() + ": ", 0), 0u)
      << rig.View.Notes[1];
  EXPECT_NE(rig.View.Notes[1].find("; trying again every 2 s"), std::string::npos);
  // The log pads the source to 20 characters and the event to 10, so the blanks are part of the
  // match.
  EXPECT_NE(rig.Log().find("|SerialPort          |Lost      |" + rig.ReceiverPath() + ": "),
            std::string::npos)
      << rig.Log();
  // In milliseconds, the same 2 s that the note promises.
  EXPECT_EQ(rig.PollTimer->Interval(), 2000u);
  // The window says so as it does for a receiver never opened.
  rig.Service->SendData();
  EXPECT_EQ(rig.View.NumConnections, "no GPS attached");
}

// reopen=no: the device stays open as it always did, and the journal still
// learns, once, that the receiver went away.
TEST(BeaconServiceReceiverTest, VanishedReceiverIsNotedOnceWithoutReopening) {
  BeaconRig rig;
  rig.Start({"-d"}, "reopen=no\n");
  ASSERT_TRUE(rig.ReceiverLink->IsOpen());
  rig.Pty.CloseMaster();
  // Waits for the note, not for the link to close, because with reopen=no the link stays open.
  EXPECT_TRUE(WaitUntil([&] {
    rig.PollTimer->Fire();
    return rig.View.Notes.size() == 2;
  }));
  // Each of these polls meets the same dead device again; a loss that was not remembered would add
  // a note every time.
  for (int n = 0; n < 5; ++n) rig.PollTimer->Fire();
  ASSERT_EQ(rig.View.Notes.size(), 2u);
  EXPECT_EQ(rig.View.Notes[1],
            "receiver gone: " + rig.ReceiverPath() + ": end of file; not opened again (reopen=no)")
      << rig.View.Notes[1];
  EXPECT_TRUE(rig.ReceiverLink->IsOpen());
  // Even with -d this loss goes to the notes only, unlike the one with reopening.
  EXPECT_EQ(rig.Log().find("|SerialPort"), std::string::npos) << rig.Log();
}

TEST(BeaconServiceStartUpTest, ExtraReceiverKeys) {
  struct Case {
    std::string lines;
    bool anyTalker;
    bool checkSum;
  };
  // The values are case-sensitive: ANY and Yes leave both options off, as if the keys were absent.
  const std::vector<Case> cases = {
      {"", false, false},
      {"talkers=any\nchecksum=yes\n", true, true},
      {"talkers=ANY\nchecksum=Yes\n", false, false},
      {"talkers=gp\nchecksum=no\n", false, false},
  };
  for (const Case& c : cases) {
    BeaconRig rig;
    rig.Start({}, c.lines);
    EXPECT_EQ(rig.ReceiverLink->Receiver().AnyTalker(), c.anyTalker) << c.lines;
    EXPECT_EQ(rig.ReceiverLink->Receiver().CheckSum(), c.checkSum) << c.lines;
  }
}

TEST(BeaconServiceStartUpTest, SwitchesCountInFirstOrSecondPlaceOnly) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
    bool simulation;
  };
  // Places are counted after --headless, -c and --config with its value are taken out. In the row
  // with --config=other.ini and --headless, -x is then first and -s second, so simulation is on.
  // After -- nothing is taken out, which leaves -d third and without effect. Joined or upper-case
  // switches are not recognised.
  const std::vector<Case> cases = {
      {{}, false, false},
      {{"-d"}, true, false},
      {{"-s", "-d"}, true, true},
      {{"-d", "-s"}, true, true},
      {{"anything", "-d"}, true, false},
      {{"--headless", "-s"}, false, true},
      {{"a", "b", "-d"}, false, false},
      // The options every program takes hold no place of their own.
      {{"-c", "other.ini", "-d"}, true, false},
      {{"--config", "other.ini", "-s", "-d"}, true, true},
      {{"--headless", "-d", "-s"}, true, true},
      {{"--config=other.ini", "--headless", "-x", "-s"}, false, true},
      {{"--", "--headless", "-d"}, false, false},
      {{"-D"}, false, false},
      {{"-S", "-ds"}, false, false},
  };
  for (const Case& c : cases) {
    BeaconRig rig;
    rig.Start(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(rig.Service->DebugLogging(), c.debug) << shown;
    EXPECT_EQ(rig.Service->SimulationMode(), c.simulation) << shown;
    EXPECT_EQ(rig.Service->SimulatedFixTail().empty(), !c.simulation) << shown;
    // The file must exist exactly when debugging is on, so a switch that was ignored leaves no
    // trace on disk.
    EXPECT_EQ(fs::exists(rig.Dir / "debug.log"), c.debug) << shown;
  }
}

TEST(BeaconServiceStartUpTest, FirstDebugStartCreatesTheLogWithTheStartUpRecord) {
  BeaconRig rig;
  // A fixed clock makes the time stamp predictable: the date and time run together as 14 digits,
  // without the milliseconds.
  rig.Clock.SetNow(LocalTimeOf({2024, 1, 31, 23, 59, 59, 0}));
  rig.Start({"-d"}, "ipport=" + std::to_string(FreeTcpPort()) + "\n");
  // Compared whole, so a good start writes this one record, ended by CR LF, and nothing else.
  EXPECT_EQ(rig.Log(), "20240131235959|Application         |StartUp   |Ready\r\n");
  EXPECT_TRUE(rig.View.TrayIcon);
  EXPECT_TRUE(rig.ReceiverLink->IsOpen());
  EXPECT_TRUE(rig.Listener.IsListening());
}

TEST(BeaconServiceStartUpTest, WindowGoesWhereTheIniSays) {
  BeaconRig rig;
  // $20 is hexadecimal, so Top is expected to be 32.
  WriteFileText(rig.Dir / "posicast.ini", "[windows]\nMainX=120\nMainY=$20\n[gpsd]\nipport=0\n");
  rig.Service->Start(ReadBeaconSettings({}, BeaconFilesIn(rig.Dir)));
  EXPECT_EQ(rig.View.Left, 120);
  EXPECT_EQ(rig.View.Top, 32);

  BeaconRig fresh;
  fresh.Start();
  EXPECT_EQ(fresh.View.Left, 0);
  EXPECT_EQ(fresh.View.Top, 0);
}

TEST(BeaconServiceStartUpTest, LogThatCannotBeWrittenStopsTheStartUp) {
  BeaconRig rig;
  // /dev/full can be opened, but every write to it fails for lack of space, so the failure comes
  // with the first record.
  fs::create_symlink("/dev/full", rig.Dir / "debug.log");
  // -s is given so that the empty fix tail below proves start-up stopped before it set up the
  // simulation.
  rig.Start({"-d", "-s"});
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_NE(rig.Errors[0].find("debug.log"), std::string::npos) << rig.Errors[0];
  EXPECT_TRUE(rig.Service->SimulatedFixTail().empty());
  EXPECT_FALSE(rig.ReceiverLink->IsOpen());
  EXPECT_FALSE(rig.Listener.IsListening());
  EXPECT_TRUE(rig.BeaconTimer.IsActive()) << "the beacon timer runs regardless";
}

TEST(BeaconServiceStartUpTest, NoPortStillListens) {
  BeaconRig rig;
  rig.Start({}, "portname=/nonexistent/tty\n");
  EXPECT_TRUE(rig.Errors.empty());
  EXPECT_FALSE(rig.ReceiverLink->IsOpen());
  EXPECT_TRUE(rig.Listener.IsListening());
  // The receiver is tried before the socket listens, hence the order. A receiver that cannot be
  // opened is a note, not an error.
  EXPECT_EQ(rig.View.Notes,
            (std::vector<std::string>{"receiver not opened: /nonexistent/tty: No such file or "
                                      "directory; trying again every 2 s",
                                      "listening on port " + std::to_string(rig.Port())}));
}

TEST(BeaconServiceLabelsTest, FirstMatchingRuleFillsTheLabels) {
  struct Case {
    std::vector<std::string> args;
    std::string portName;  // empty: the pty
    std::string numConnections;
    std::string status;
  };
  // An open receiver wins over simulation, so -s changes nothing in the second row. Simulation
  // shows only without a receiver, and with neither the client is not even counted in the label.
  const std::vector<Case> cases = {
      {{}, "", "1 active connection(s)", "8 visible Sats (123519)"},
      {{"-s"}, "", "1 active connection(s)", "8 visible Sats (123519)"},
      {{"-s"}, "/nonexistent/tty", "1 active connection(s)", "simulation mode"},
      {{}, "/nonexistent/tty", "no GPS attached", ""},
  };
  for (const Case& c : cases) {
    BeaconRig rig;
    rig.Start(c.args, c.portName.empty() ? "" : "portname=" + c.portName + "\n");
    // Held until the end of the turn, since the labels count it only while it is connected.
    auto client = rig.Connect();
    if (rig.ReceiverLink->IsOpen()) rig.Feed(kGga);
    rig.Service->SendData();
    EXPECT_EQ(rig.View.NumConnections, c.numConnections) << c.portName;
    EXPECT_EQ(rig.View.Status, c.status) << c.portName;
  }
}

TEST(BeaconServiceLabelsTest, HiddenWindowKeepsItsLabelsWhileClientsGoOn) {
  BeaconRig rig;
  rig.Start();
  auto client = rig.Connect();
  rig.View.Showing = false;
  rig.Feed(kGga);
  rig.BeaconTimer.Fire();
  EXPECT_EQ(rig.View.NumConnections, "...");
  // Two lines come on connecting; the fed sentence and the status line make four, although the
  // window was hidden.
  EXPECT_TRUE(client->WaitForLines(4));
  rig.View.Showing = true;
  rig.BeaconTimer.Fire();
  EXPECT_EQ(rig.View.NumConnections, "1 active connection(s)");
}

TEST(BeaconServiceLabelsTest, RawModeShowsNothingDecoded) {
  BeaconRig rig;
  rig.Start({}, "rawmode=yes\n");
  auto client = rig.Connect();
  rig.Feed(kGga);
  rig.BeaconTimer.Fire();
  EXPECT_EQ(rig.View.NumConnections, "1 active connection(s)");
  // The sentence fed above would give 8 satellites if it were decoded; the zeros show that raw
  // mode left it alone.
  EXPECT_EQ(rig.View.Status, "0 visible Sats (000000)");
}

// Without labels to refresh, a beacon whose status line would reach nobody
// is not woken for it; once it reaches someone, it comes on the 2-second
// grid of the last status line, as if the timer had run all along.
TEST(BeaconServiceBeaconTimerTest, WithoutLabelsItRunsOnlyWhileItsLineGoesSomewhere) {
  struct Case {
    std::vector<std::string> args;
    std::string gpsdLines;
    bool withoutClient;
    bool withClient;
  };
  // A client or the debug log each gives the status line somewhere to go. In raw mode even a
  // client does not, so the timer stays off throughout.
  const std::vector<Case> cases = {
      {{}, "", false, true},
      {{"-d"}, "", true, true},
      {{}, "rawmode=yes\n", false, false},
  };
  for (const Case& c : cases) {
    BeaconRig rig;
    // Must come before Start, because the timer's state is checked as soon as start-up is over.
    rig.Service->SetLabelsShown(false);
    rig.Start(c.args, c.gpsdLines);
    EXPECT_EQ(rig.BeaconTimer.IsActive(), c.withoutClient) << c.gpsdLines;
    rig.Feed(kGga);
    EXPECT_EQ(rig.BeaconTimer.IsActive(), c.withoutClient) << "after a batch " << c.gpsdLines;
    rig.Clock.AdvanceMs(700);
    auto client = rig.Connect();
    EXPECT_EQ(rig.BeaconTimer.IsActive(), c.withClient) << c.gpsdLines;
    if (c.withClient && !c.withoutClient) {
      // 700 ms of the 2000 ms period have passed, so the first wait is the remaining 1300 ms;
      // after that firing the full interval returns.
      EXPECT_EQ(rig.BeaconTimer.Interval(), 1300u);
      rig.BeaconTimer.Fire();
      EXPECT_EQ(rig.BeaconTimer.Interval(), BeaconService::kBeaconInterval);
      EXPECT_TRUE(client->WaitForLines(3)) << "the status line";
    }
    client->Close();
    // The beacon learns of the closed connection through its socket, so the timer may be checked
    // only once the count has dropped.
    ASSERT_TRUE(WaitUntil([&] { return rig.Service->ActiveConnections() == 0; }));
    EXPECT_EQ(rig.BeaconTimer.IsActive(), c.withoutClient) << c.gpsdLines;
  }
}

TEST(BeaconServiceRecordsTest, NothingIsLoggedWithoutTheSwitch) {
  BeaconRig rig;
  rig.Start({}, "checksum=yes\n");
  auto client = rig.Connect();
  rig.Feed(kGga);
  client->Close();
  // Waits until the disconnect has been handled, so that a record written for it would be caught
  // by the check below.
  ASSERT_TRUE(WaitUntil([&] { return rig.Service->ActiveConnections() == 0; }));
  EXPECT_FALSE(fs::exists(rig.Dir / "debug.log"));
}

TEST(BeaconServiceCloseTest, PositionIsStoredAndOtherLinesKept) {
  BeaconRig rig;
  rig.Start({}, "; the receiver\n");
  rig.Service->StoreWindowPosition(300, 40);
  // Opened afresh, so the values come from the disk and not from the service's memory.
  const IniFile ini((rig.Dir / "posicast.ini").string());
  EXPECT_EQ(ini.ReadInteger("windows", "MainX", 0), 300);
  EXPECT_EQ(ini.ReadInteger("windows", "MainY", 0), 40);
  EXPECT_EQ(ini.ReadString("gpsd", "portname", ""), rig.ReceiverPath());
  // A comment line is no key that IniFile could return, so the raw text is searched.
  EXPECT_NE(ReadFileText(rig.Dir / "posicast.ini").find("; the receiver"), std::string::npos);
}
