// Posiview as a user meets it: the real program on an X display with a
// real window manager, which frames, stacks and focuses its windows.
#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "common/IniFile.h"
#include "support/DesktopProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class PosiviewDesktopTest : public DesktopProgramTest {
 protected:
  PosiviewDesktopTest() : DesktopProgramTest(POSIVIEW_BINARY, "Posiview") {}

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

}  // namespace

// The INI position is the frame's corner: what close stores is where the
// next start puts the window, and the title bar stays on the screen.
TEST_F(PosiviewDesktopTest, PositionSurvivesThreeStartsAndCloses) {
  const struct {
    const char* Name;
    std::string Ini;  // empty: no file
    QPoint Expected;
  } cases[] = {
      {"no INI file", "", {0, 0}},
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

// The window stays on top of others; its box must be above it all the same,
// inside the screen, with the key focus.
TEST_F(PosiviewDesktopTest, ErrorBoxIsAboveTheWindowAndClosesWithReturn) {
  // In the middle, where the box, centred on the window, covers it.
  WriteIni("[monitor]\nusegps_port=no-such-service\n[windows]\nPosiviewX=430\nPosiviewY=300\n");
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
