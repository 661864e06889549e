// Posiview as a user meets it: the real program on an X display with a
// real window manager, which frames, stacks and focuses its windows.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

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

class PosiviewDesktopTest : public DesktopProgramTest {
 protected:
  explicit PosiviewDesktopTest(WindowManager wm = WindowManager::Openbox)
      : DesktopProgramTest(POSIVIEW_BINARY, "Posiview", "", wm) {}

  void WriteIni(const std::string& text) { WriteFileText(Dir / "monitor.ini", text); }

  // No beacon there: the connection is refused, quietly. (A port that names
  // no service fails at once, as a host that cannot be resolved does after
  // asking the name servers, which may take long.)
  std::string NoBeacon() const { return "usegps_port=" + std::to_string(FreeTcpPort()) + "\n"; }

  QPoint StoredPosition() const {
    const common::IniFile ini((Dir / "monitor.ini").string());
    return {ini.ReadInteger("windows", "PosiviewX", -9999),
            ini.ReadInteger("windows", "PosiviewY", -9999)};
  }
};

// The same under each window manager.
class PosiviewOnEachDesktopTest : public PosiviewDesktopTest,
                                  public testing::WithParamInterface<WindowManager> {
 protected:
  PosiviewOnEachDesktopTest() : PosiviewDesktopTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(WindowManagers, PosiviewOnEachDesktopTest, EachWindowManager(),
                         WindowManagerTestName);

// At each scale factor, and at the font resolutions of today's screens.
struct Scaling {
  const char* Name;
  const char* Variable;
  const char* Value;
};

class PosiviewScaledTest : public PosiviewDesktopTest,
                           public testing::WithParamInterface<Scaling> {};

INSTANTIATE_TEST_SUITE_P(Scalings, PosiviewScaledTest,
                         testing::Values(Scaling{"scale_1", "QT_SCALE_FACTOR", "1"},
                                         Scaling{"scale_1_5", "QT_SCALE_FACTOR", "1.5"},
                                         Scaling{"scale_2", "QT_SCALE_FACTOR", "2"},
                                         Scaling{"dpi_120", "QT_FONT_DPI", "120"},
                                         Scaling{"dpi_144", "QT_FONT_DPI", "144"}),
                         [](const auto& scaling) { return std::string(scaling.param.Name); });

// Dark pixels (the labels' text) in the columns [left, right) of an image.
int DarkPixels(const QImage& image, int left, int right) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x)
      if (qGray(image.pixel(x, y)) < 96) ++dark;
  return dark;
}

}  // namespace

// The INI position is the frame's corner: what close stores is where the
// next start puts the window, and the title bar stays on the screen.
TEST_P(PosiviewOnEachDesktopTest, PositionSurvivesThreeStartsAndCloses) {
  const struct {
    const char* Name;
    std::string Ini;  // empty: no file
    QPoint Expected;
  } cases[] = {
      // Where it was designed: beside Posicast, which a first start puts
      // into the corner, not on top of it.
      {"no INI file", "", {356, 120}},
      {"a stored position", "[windows]\nPosiviewX=20\nPosiviewY=20\n", {20, 20}},
      {"the middle of the screen", "[windows]\nPosiviewX=430\nPosiviewY=300\n", {430, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(Dir / "monitor.ini");
    if (!c.Ini.empty()) WriteIni(c.Ini);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      Start();
      const DesktopWindow main = Main();
      EXPECT_EQ(main.Frame.topLeft(), c.Expected);
      EXPECT_TRUE(Desktop.Screen().contains(main.Frame.topLeft()));
      EXPECT_GT(main.Client.top(), main.Frame.top()) << "a title bar above the labels";
      ASSERT_NO_FATAL_FAILURE(CloseAndExit(main));
      EXPECT_EQ(StoredPosition(), c.Expected);
    }
  }
}

// A position stored for a monitor that is gone, or by a run at another
// scale: the window opens whole on the screen, and stays there.
TEST_P(PosiviewOnEachDesktopTest, PositionOffEveryScreenOpensOnTheScreen) {
  ExpectOpensOnTheScreen(
      {"[windows]\nPosiviewX=3000\nPosiviewY=2000\n", "[windows]\nPosiviewX=-500\nPosiviewY=100\n",
       "[windows]\nPosiviewX=200\nPosiviewY=-400\n"},
      [this](const std::string& text) { WriteIni(NoBeacon() + text); },
      [this] { return StoredPosition(); });
}

// The window stays on top of others; its box must be above it all the same,
// inside the screen, with the key focus; after Return the window is alone.
// A port that names no service fails at once; a host that cannot be
// resolved fails after the lookup, and the next attempts are repeats.
TEST_F(PosiviewDesktopTest, ErrorBoxIsAboveTheWindowAndClosesWithReturn) {
  for (const char* failure :
       {"usegps_port=no-such-service", "usegps_addr=no-such-beacon.invalid"}) {
    SCOPED_TRACE(failure);
    // In the middle, where the box, centred on the window, covers it.
    WriteIni(std::string("[monitor]\n") + failure + "\n[windows]\nPosiviewX=430\nPosiviewY=300\n");
    Start();
    ASSERT_TRUE(WaitForBox()) << Stderr();
    const DesktopWindow box = *Box();
    const DesktopWindow main = Main();
    EXPECT_TRUE(box.Frame.intersects(main.Frame));
    EXPECT_EQ(Desktop.Topmost(), box.Id);
    EXPECT_TRUE(Desktop.Screen().contains(box.Frame)) << testing::PrintToString(box.Frame);
    EXPECT_EQ(box.Title, "Posiview");
    ASSERT_TRUE(WaitUntil([&] { return Desktop.ActiveWindow() == box.Id; }, kDesktopPatienceMs));

    ASSERT_TRUE(Desktop.PressKey("Return"));
    EXPECT_TRUE(WaitFor([this](const auto& windows) {
      return windows.size() == 1 && IsMain(windows[0]);
    })) << "the box is gone, the window stays";
    EXPECT_EQ(Process.state(), QProcess::Running);
    ASSERT_NO_FATAL_FAILURE(CloseAndExit(Main()));
  }
}

// A stop signal ends the program as its close button does, whatever box is
// open, and the position is stored where it can be.
TEST_F(PosiviewDesktopTest, StopSignalEndsTheProgramWhateverBoxIsOpen) {
  const struct {
    const char* Name;
    int Signal;
    bool Unprivileged;    // the INI file cannot be written
    bool ConnectFailure;  // a box from the first connection attempt
    bool CloseFirst;      // the close button first: the position's own box
  } cases[] = {
      {"a box of the connection", SIGTERM, false, true, false},
      {"the box of the close", SIGINT, true, false, true},
      {"no box, the position cannot be stored", SIGHUP, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Hexadecimal in, decimal out: the position was written again.
    WriteIni(std::string("[monitor]\n") +
             (c.ConnectFailure ? "usegps_port=no-such-service\n" : NoBeacon()) +
             "[windows]\nPosiviewX=$1AE\nPosiviewY=$12C\n");
    const std::string before = ReadFileText(Dir / "monitor.ini");
    Start({}, c.Unprivileged);
    if (c.CloseFirst) Desktop.Close(Main());
    if (c.ConnectFailure || c.CloseFirst) {
      ASSERT_TRUE(WaitForBox()) << Stderr();
    }

    ASSERT_NO_FATAL_FAILURE(StopWith(c.Signal));
    const std::string err = Stderr();
    if (c.Unprivileged) {
      EXPECT_EQ(ReadFileText(Dir / "monitor.ini"), before);
      if (!c.CloseFirst) {
        EXPECT_NE(err.find("Posiview: Unable to write to"), std::string::npos) << err;
      }
    } else {
      EXPECT_EQ(StoredPosition(), QPoint(430, 300));
      EXPECT_NE(ReadFileText(Dir / "monitor.ini").find("PosiviewX=430"), std::string::npos);
    }
  }
}

// On Wayland alone the display runs natively, says once what the
// compositor does not allow, and a close leaves the stored position as it
// was (Wayland reports none).
TEST(PosiviewWaylandTest, RunsNativelyAndLeavesTheStoredPositionAsItWas) {
  if (const std::string missing = WestonSession::MissingProgram(); !missing.empty())
    GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
  const WestonSession weston;
  ASSERT_TRUE(weston.Ready()) << weston.Error();
  TempDir dir;
  const fs::path binary = dir / "posiview";
  fs::copy_file(POSIVIEW_BINARY, binary);
  WriteFileText(dir / "monitor.ini", "[monitor]\nusegps_port=" + std::to_string(FreeTcpPort()) +
                                         "\n[windows]\nPosiviewX=$1AE\nPosiviewY=300\n");
  const std::string before = ReadFileText(dir / "monitor.ini");
  NativeWaylandRun run(weston, binary.string(), dir.Path().string(),
                       "Posiview: on Wayland the compositor places the window");
  ASSERT_TRUE(run.Noted()) << run.Stderr();
  ASSERT_NO_FATAL_FAILURE(run.ExpectCleanStop());
  EXPECT_EQ(ReadFileText(dir / "monitor.ini"), before);
}

// A longitude of three digits, drawn on the screen at each scaling:
// its text ends clear of the window's right edge (a cut-off degree sign
// reaches it).
TEST_P(PosiviewScaledTest, LongitudeOfThreeDigitsIsDrawnWhole) {
  QTcpServer beacon;
  ASSERT_TRUE(beacon.listen(QHostAddress::LocalHost));
  WriteIni("[monitor]\nusegps_port=" + std::to_string(beacon.serverPort()) +
           "\n[windows]\nPosiviewX=20\nPosiviewY=20\n");
  ExtraEnvironment.insert(GetParam().Variable, GetParam().Value);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return beacon.hasPendingConnections(); }, kDesktopPatienceMs));
  QTcpSocket* client = beacon.nextPendingConnection();
  client->write("200,123519,E139.68790,N35.68950,0,7,139.0,1.2,*42\r\n");
  ASSERT_TRUE(client->waitForBytesWritten(kDesktopPatienceMs));

  // The two coordinate rows: the top quarter of the window.
  const QRect area = Main().Client;
  const QRect rows(area.topLeft(), QSize(area.width(), area.height() / 3));
  const int edge = std::max(2, area.width() / 60);
  QImage image;
  // Drawn once the background is painted (an unpainted window is black)
  // and the text reaches past where the placeholder ends.
  ASSERT_TRUE(WaitUntil(
      [&] {
        image = Desktop.Grab(rows);
        return qGray(image.pixel(0, 0)) > 160 && qGray(image.pixel(rows.width() - 1, 0)) > 160 &&
               DarkPixels(image, rows.width() * 3 / 4, rows.width() - edge) > 0;
      },
      kDesktopPatienceMs))
      << Stderr();
  EXPECT_EQ(DarkPixels(image, rows.width() - edge, rows.width()), 0)
      << "text reaches the right edge at " << GetParam().Variable << "=" << GetParam().Value;
  ASSERT_NO_FATAL_FAILURE(CloseAndExit(Main()));
}
