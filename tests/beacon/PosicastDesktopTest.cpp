// Posicast as a user meets it: the real program on an X display with a
// real window manager, a pseudo-terminal as its receiver and a client on
// loopback.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "common/IniFile.h"
#include "support/DesktopProgram.h"
#include "support/TestSupport.h"
#include "support/WestonSession.h"

namespace fs = std::filesystem;

namespace {

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const std::string kGoodbye = "199 Posicast " POSICAST_VERSION "   closing. Good bye.";

class PosicastDesktopTest : public DesktopProgramTest {
 protected:
  // From "/": the program finds its INI file beside itself.
  explicit PosicastDesktopTest(WindowManager wm = WindowManager::Openbox)
      : DesktopProgramTest(POSICAST_BINARY, "Posicast", "/", wm) {}

  // The receiver and a port of its own; windowKeys: a [windows] section or nothing.
  void WriteIni(const std::string& windowKeys = "") {
    WriteFileText(Dir / "posicast.ini", "[gpsd]\nportname=" + Pty.SlavePath() +
                                            "\nipport=" + std::to_string(Port) + "\n" + windowKeys);
  }

  bool ConnectClient(TestClient& client) {
    return WaitUntil([&] { return client.Connect(Port) && client.WaitForLines(2, 500); },
                     kDesktopPatienceMs);
  }

  // A full disk under the debug log, or a working one again.
  void BreakLog() {
    // In one step: the beacon may write a record at any moment.
    fs::create_symlink("/dev/full", Dir / "debug.full");
    fs::rename(Dir / "debug.full", Dir / "debug.log");
  }
  void MendLog() { fs::remove(Dir / "debug.log"); }

  // Sentences until pred holds: each one is a debug record to write.
  bool FeedUntil(const std::function<bool()>& pred) {
    return WaitUntil(
        [&] {
          Pty.Write(kGga);
          return WaitUntil(pred, 200);
        },
        kDesktopPatienceMs);
  }

  QPoint StoredPosition() const {
    const common::IniFile ini((Dir / "posicast.ini").string());
    return {ini.ReadInteger("windows", "MainX", -9999), ini.ReadInteger("windows", "MainY", -9999)};
  }

  PseudoTerminal Pty;
  std::uint16_t Port = FreeTcpPort();
};

// The same under each window manager.
class PosicastOnEachDesktopTest : public PosicastDesktopTest,
                                  public testing::WithParamInterface<WindowManager> {
 protected:
  PosicastOnEachDesktopTest() : PosicastDesktopTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(WindowManagers, PosicastOnEachDesktopTest, EachWindowManager(),
                         WindowManagerTestName);

}  // namespace

// MainX and MainY are the frame's corner: what close stores is where the
// next start puts the window, and the title bar stays on the screen.
TEST_P(PosicastOnEachDesktopTest, PositionSurvivesThreeStartsAndCloses) {
  const struct {
    const char* Name;
    std::string WindowKeys;
    QPoint Expected;
  } cases[] = {
      {"no stored position", "", {0, 0}},
      {"a stored position", "[windows]\nMainX=20\nMainY=20\n", {20, 20}},
      {"the middle of the screen", "[windows]\nMainX=440\nMainY=360\n", {440, 360}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteIni(c.WindowKeys);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      Start();
      const DesktopWindow main = Main();
      EXPECT_EQ(main.Frame.topLeft(), c.Expected);
      EXPECT_TRUE(Desktop.Screen().contains(main.Frame.topLeft()));
      EXPECT_GT(main.Client.top(), main.Frame.top()) << "a title bar above the labels";
      EXPECT_TRUE(main.StaysOnTop);
      ASSERT_NO_FATAL_FAILURE(CloseAndExit(main));
      EXPECT_EQ(StoredPosition(), c.Expected);
    }
  }
}

// A position stored for a monitor that is gone, or by a run at another
// scale: the window opens whole on the screen, and stays there.
TEST_P(PosicastOnEachDesktopTest, PositionOffEveryScreenOpensOnTheScreen) {
  ExpectOpensOnTheScreen(
      {"[windows]\nMainX=3000\nMainY=2000\n", "[windows]\nMainX=-500\nMainY=100\n",
       "[windows]\nMainX=200\nMainY=-400\n"},
      [this](const std::string& text) { WriteIni(text); }, [this] { return StoredPosition(); });
}

// The window manager offers minimise; without a tray a minimised window
// stays in the taskbar. A tray that starts later gets the icon, the
// taskbar entry goes, minimise hides into the tray, and a tray that goes
// away gives the window back.
TEST_P(PosicastOnEachDesktopTest, MinimisesIntoATrayThatStartedLater) {
  WriteIni();
  Start();
  const unsigned long id = Main().Id;
  EXPECT_TRUE(Desktop.Allows(id, "_NET_WM_ACTION_MINIMIZE"));
  EXPECT_FALSE(Desktop.HasState(id, "_NET_WM_STATE_SKIP_TASKBAR"));

  Desktop.Minimise(Main());
  ASSERT_TRUE(
      WaitUntil([&] { return Desktop.HasState(id, "_NET_WM_STATE_HIDDEN"); }, kDesktopPatienceMs))
      << "minimised" << Desktop.Describe();
  EXPECT_FALSE(Desktop.HasState(id, "_NET_WM_STATE_SKIP_TASKBAR")) << "still in the taskbar";
  Desktop.Activate(id);
  ASSERT_TRUE(WaitUntil([&] { return Desktop.IsMapped(id); }, kDesktopPatienceMs));

  ASSERT_TRUE(Desktop.StartTray()) << Desktop.Describe();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Desktop.DockedWindows(Pid()) == 1 &&
               Desktop.HasState(id, "_NET_WM_STATE_SKIP_TASKBAR");
      },
      kDesktopPatienceMs))
      << "the icon in the tray, the window out of the taskbar" << Desktop.Describe();

  Desktop.Minimise(Main());
  ASSERT_TRUE(WaitUntil([&] { return Desktop.IsWithdrawn(id); }, kDesktopPatienceMs))
      << "hidden into the tray, not only minimised";
  EXPECT_EQ(Process.state(), QProcess::Running);

  Desktop.StopTray();
  ASSERT_TRUE(WaitUntil(
      [&] { return Desktop.IsMapped(id) && !Desktop.HasState(id, "_NET_WM_STATE_SKIP_TASKBAR"); },
      kDesktopPatienceMs))
      << "back on screen and in the taskbar: mapped " << Desktop.IsMapped(id) << ", skip "
      << Desktop.HasState(id, "_NET_WM_STATE_SKIP_TASKBAR") << ", docked "
      << Desktop.DockedWindows(Pid()) << "\n"
      << Stderr() << Desktop.Describe();
  ASSERT_NO_FATAL_FAILURE(CloseAndExit(Main()));
}

// A debug log on a full disk: a box above the window that Return closes,
// repeats counted on standard error while the beacon serves on, and a box
// again when the log fails once more after it had recovered.
TEST_F(PosicastDesktopTest, FailingLogIsReportedAgainAfterItRecovered) {
  WriteIni("[windows]\nMainX=440\nMainY=360\n");
  Start({"-d"});
  TestClient client;
  ASSERT_TRUE(ConnectClient(client)) << Stderr();

  for (int outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE(outage);
    BreakLog();
    ASSERT_TRUE(FeedUntil([&] { return Box().has_value(); })) << Stderr();
    const DesktopWindow box = *Box();
    EXPECT_TRUE(box.Frame.intersects(Main().Frame)) << "centred on the window";
    EXPECT_EQ(Desktop.Topmost(), box.Id);
    EXPECT_TRUE(Desktop.Screen().contains(box.Frame)) << testing::PrintToString(box.Frame);
    EXPECT_EQ(box.Title, "Posicast");
    // The failure goes on; the clients' lines go on too.
    const std::size_t lines = client.Lines().size();
    for (int i = 0; i < 3; ++i) Pty.Write(kGga);
    EXPECT_TRUE(client.WaitForLines(lines + 1, kDesktopPatienceMs));
    EXPECT_EQ(Box()->Id, box.Id) << "one box at a time";

    ASSERT_TRUE(WaitUntil([&] { return Desktop.ActiveWindow() == box.Id; }, kDesktopPatienceMs));
    ASSERT_TRUE(Desktop.PressKey("Return"));
    ASSERT_TRUE(WaitForNoBox());
    EXPECT_FALSE(Main().Id == 0) << "the window stays";

    // Written again: the failure is over.
    MendLog();
    ASSERT_TRUE(FeedUntil([&] { return fs::exists(Dir / "debug.log"); }));
  }

  ::kill(Pid(), SIGTERM);
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(Process.exitCode(), 0);
  const std::string err = Stderr();
  EXPECT_NE(err.find("Posicast: Cannot write to"), std::string::npos) << err;
  EXPECT_NE(err.find(" (repeated "), std::string::npos) << err;
}

// A stop signal ends the beacon as its close button does, whatever box is
// open: the clients' goodbye, the position stored where it can be, status 0.
TEST_F(PosicastDesktopTest, StopSignalEndsTheBeaconWhateverBoxIsOpen) {
  enum class BoxKind { DebugLog, StartUp, Close, None };
  const struct {
    const char* Name;
    int Signal;
    BoxKind Box;
    bool Unprivileged;  // the INI file cannot be written
  } cases[] = {
      {"a box of the debug log", SIGTERM, BoxKind::DebugLog, false},
      {"a start-up box", SIGHUP, BoxKind::StartUp, false},
      {"the box of the close", SIGINT, BoxKind::Close, true},
      {"no box, the position cannot be stored", SIGTERM, BoxKind::None, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Hexadecimal in, decimal out: the position was written again.
    WriteIni("[windows]\nMainX=$1B8\nMainY=$168\n");
    const std::string before = ReadFileText(Dir / "posicast.ini");
    // The beacon's port taken: the start-up reports it in a box.
    QTcpServer squatter;
    if (c.Box == BoxKind::StartUp) {
      ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, Port));
    }
    Start(c.Box == BoxKind::DebugLog ? QStringList{"-d"} : QStringList{}, c.Unprivileged,
          c.Box == BoxKind::StartUp);
    TestClient client;
    if (c.Box != BoxKind::StartUp) {
      ASSERT_TRUE(ConnectClient(client)) << Stderr();
    }
    if (c.Box == BoxKind::DebugLog) {
      BreakLog();
      ASSERT_TRUE(FeedUntil([&] { return Box().has_value(); })) << Stderr();
    }
    if (c.Box == BoxKind::Close) {
      Desktop.Close(Main());
      ASSERT_TRUE(WaitForBox()) << Stderr();
    }

    ASSERT_NO_FATAL_FAILURE(StopWith(c.Signal));
    const std::string err = Stderr();
    if (c.Box != BoxKind::StartUp) {
      EXPECT_TRUE(client.WaitForClose(kDesktopPatienceMs));
      EXPECT_EQ(client.Lines().back(), kGoodbye);
    }
    if (c.Unprivileged) {
      EXPECT_EQ(ReadFileText(Dir / "posicast.ini"), before);
      if (c.Box == BoxKind::None) {
        EXPECT_NE(err.find("Posicast: Unable to write to"), std::string::npos) << err;
      }
    } else {
      EXPECT_EQ(StoredPosition(), QPoint(440, 360));
      EXPECT_NE(ReadFileText(Dir / "posicast.ini").find("MainX=440"), std::string::npos);
    }
    if (fs::is_symlink(Dir / "debug.log")) MendLog();
  }
}

// On a desktop with XWayland the beacon's window is an X11 one, where it
// can stay on top where it was put, unless the user chose a platform.
TEST_F(PosicastDesktopTest, PrefersXWaylandWhenTheUserChoseNoPlatform) {
  if (const std::string missing = WestonSession::MissingProgram(); !missing.empty())
    GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
  const WestonSession weston;
  ASSERT_TRUE(weston.Ready()) << weston.Error();
  const QProcessEnvironment wayland = weston.Environment();
  for (const char* name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
    ExtraEnvironment.insert(name, wayland.value(name));
  WriteIni("[windows]\nMainX=440\nMainY=360\n");
  Start();
  EXPECT_EQ(Main().Frame.topLeft(), QPoint(440, 360));
  EXPECT_TRUE(Main().StaysOnTop);
  ASSERT_NO_FATAL_FAILURE(CloseAndExit(Main()));
  EXPECT_EQ(Stderr().find("Wayland"), std::string::npos);
}

// On Wayland alone the beacon runs natively, says once what the compositor
// does not allow, and a close leaves the stored position as it was.
TEST(PosicastWaylandTest, RunsNativelyAndLeavesTheStoredPositionAsItWas) {
  if (const std::string missing = WestonSession::MissingProgram(); !missing.empty())
    GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
  const WestonSession weston;
  ASSERT_TRUE(weston.Ready()) << weston.Error();
  TempDir dir;
  PseudoTerminal pty;
  const std::uint16_t port = FreeTcpPort();
  const fs::path binary = dir / "posicast";
  fs::copy_file(POSICAST_BINARY, binary);
  WriteFileText(dir / "posicast.ini", "[gpsd]\nportname=" + pty.SlavePath() +
                                          "\nipport=" + std::to_string(port) +
                                          "\n[windows]\nMainX=440\nMainY=360\n");
  const std::string before = ReadFileText(dir / "posicast.ini");
  NativeWaylandRun run(weston, binary.string(), dir.Path().string(),
                       "Posicast: on Wayland the compositor places the window");
  ASSERT_TRUE(run.Noted()) << run.Stderr();
  TestClient client;
  EXPECT_TRUE(WaitUntil([&] { return client.Connect(port) && client.WaitForLines(2, 500); },
                        kDesktopPatienceMs))
      << "serving";
  ASSERT_NO_FATAL_FAILURE(run.ExpectCleanStop());
  EXPECT_EQ(ReadFileText(dir / "posicast.ini"), before);
}
