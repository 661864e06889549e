// The window as the user meets it, drawn off-screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>

#include <filesystem>

#include "BeaconRig.h"
#include "beacon/hosts/BeaconCommandLine.h"
#include "beacon/hosts/BeaconWindow.h"
#include "common/IniFile.h"

using namespace common;
using namespace posicast;

namespace fs = std::filesystem;

namespace {

class BeaconWindowTest : public ::testing::Test {
 protected:
  BeaconWindowTest() {
    SetErrorSink([this](const std::string& text) { Errors.push_back(text); });
  }
  ~BeaconWindowTest() override {
    Window.reset();
    SetErrorSink({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void Create(const std::vector<std::string>& args = {}, const std::string& extra = "") {
    if (!fs::exists(fs::symlink_status(Dir / "posicast.ini")))
      WriteFileText(Dir / "posicast.ini",
                    "[gpsd]\nportname=" + Pty.SlavePath() + "\nipport=0\n" + extra);
    Window = std::make_unique<BeaconWindow>(args, BeaconFilesIn(Dir));
  }

  TempDir Dir;
  PseudoTerminal Pty;
  std::vector<std::string> Errors;
  std::unique_ptr<BeaconWindow> Window;
};

}  // namespace

TEST_F(BeaconWindowTest, LooksAsDesigned) {
  Create();
  EXPECT_EQ(Window->windowTitle(), "Posicast");
  const Qt::WindowFlags flags = Window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // An ordinary window that window managers let minimise (a tool window
  // gets no minimise under xfwm4 or mutter); the taskbar entry goes only
  // while the tray icon is there.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // Where they sit is the desktop's to show; wherever it is, both labels
  // lie inside the window, one above the other.
  const QRect window = Window->rect();
  EXPECT_TRUE(window.contains(Window->ConnectionsLabel().geometry()));
  EXPECT_TRUE(window.contains(Window->StatusLabel().geometry()));
  EXPECT_LT(Window->ConnectionsLabel().y(), Window->StatusLabel().y());
  EXPECT_GE(Window->width(), 144);
  EXPECT_GE(Window->height(), 37);
  EXPECT_EQ(Window->ConnectionsLabel().text(), "...");
  EXPECT_EQ(Window->StatusLabel().text(), "...");
  EXPECT_EQ(Window->TrayIcon().toolTip(), "Posicast");
  EXPECT_FALSE(Window->windowIcon().isNull());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(BeaconWindowTest, LabelsFollowOnlyWhileShowing) {
  Create();
  Window->Service().SendData();
  EXPECT_EQ(Window->ConnectionsLabel().text(), "...") << "not shown yet";
  Window->show();
  TestClient client;
  ASSERT_TRUE(client.Connect(Window->Listener().LocalPort()));
  ASSERT_TRUE(client.WaitForLines(2));
  Window->Service().SendData();
  EXPECT_EQ(Window->ConnectionsLabel().text(), "1 active connection(s)");
  EXPECT_EQ(Window->StatusLabel().text(), "0 visible Sats (000000)");
}

// A left double-click (the classic tray) or a single activation (a
// StatusNotifierItem tray: KDE, GNOME with AppIndicator) brings it back.
TEST_F(BeaconWindowTest, TrayActivationBringsTheWindowBack) {
  Create();
  const struct {
    QSystemTrayIcon::ActivationReason Reason;
    bool Shows;
  } cases[] = {{QSystemTrayIcon::DoubleClick, true},
               {QSystemTrayIcon::Trigger, true},
               {QSystemTrayIcon::Context, false},
               {QSystemTrayIcon::MiddleClick, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reason);
    Window->hide();
    emit Window->TrayIcon().activated(c.Reason);
    EXPECT_EQ(Window->isVisible(), c.Shows);
  }
}

// The entry says what it does as the menu opens: "Hide" while the window
// is shown, "Show" while it is not.
TEST_F(BeaconWindowTest, TrayMenuHidesOrShowsTheWindowOrClosesIt) {
  Create({}, "[windows]\nMainX=$30\n");
  QMenu* menu = Window->TrayMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  QAction* hideOrShow = menu->actions()[0];
  QAction* quit = menu->actions()[1];
  EXPECT_EQ(quit->text(), "Quit");

  Window->show();
  emit menu->aboutToShow();
  EXPECT_EQ(hideOrShow->text(), "Hide");
  hideOrShow->trigger();
  // No tray off-screen: minimised, never hidden beyond reach.
  ASSERT_FALSE(Window->TrayShown());
  EXPECT_TRUE(Window->isMinimized());
  EXPECT_TRUE(Window->isVisible());

  Window->hide();
  emit menu->aboutToShow();
  EXPECT_EQ(hideOrShow->text(), "Show");
  hideOrShow->trigger();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_FALSE(Window->isMinimized());

  // As closing the window: the position stored, the window gone.
  Window->hide();
  quit->trigger();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_NE(ReadFileText(Dir / "posicast.ini").find("MainX=48"), std::string::npos)
      << ReadFileText(Dir / "posicast.ini");
  EXPECT_TRUE(Errors.empty());
}

// The receiver's time field reaches StatusLabel: it is shown as it came, in
// Windows-1252, never as markup.
TEST_F(BeaconWindowTest, ReceiverTextIsShownLiterally) {
  const QString red = QString::fromStdString((Dir / "red.png").string());
  QImage redImage(8, 8, QImage::Format_RGB32);
  redImage.fill(Qt::red);
  ASSERT_TRUE(redImage.save(red));
  const struct {
    std::string Time;  // the GGA's time field; the first six characters are shown
    QString Shown;
  } cases[] = {
      {"<u>12</u>", "8 visible Sats (<u>12<)"},
      {"<b>x", "8 visible Sats (<b>x)"},
      {"<img src=" + red.toStdString() + ">", "8 visible Sats (<img s)"},
      {"\x80\x85\x99\x9F", QString::fromUtf16(u"8 visible Sats (\u20AC\u2026\u2122\u0178)")},
      {"\x81x", QString::fromUtf16(u"8 visible Sats (\uFFFDx)")},
  };
  Create();
  Window->show();
  QLabel& label = Window->StatusLabel();
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(Window->ConnectionsLabel().textFormat(), Qt::PlainText);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown.toStdString());
    Pty.Write("$GPGGA," + c.Time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    ASSERT_TRUE(WaitUntil([&] { return label.text() == c.Shown; })) << label.text().toStdString();
    EXPECT_EQ(Drawn(label), DrawnAsPlainText(label, c.Shown));
  }
}

TEST_F(BeaconWindowTest, ClosingStoresThePositionForTheNextStart) {
  Create();
  Window->show();
  Window->move(70, 90);
  const QPoint where = Window->pos();
  EXPECT_TRUE(Window->close());
  Window.reset();
  const IniFile ini((Dir / "posicast.ini").string());
  EXPECT_EQ(ini.ReadInteger("windows", "MainX", -1), where.x());
  EXPECT_EQ(ini.ReadInteger("windows", "MainY", -1), where.y());

  Create();
  EXPECT_EQ(Window->pos(), where);
}

TEST_F(BeaconWindowTest, WindowClosesWhenThePositionCannotBeStored) {
  // The INI name a link into a missing directory: it reads as empty and
  // cannot be written. A failing log stops the start-up before it listens
  // on 2947.
  fs::create_symlink("gone/posicast.ini", Dir / "posicast.ini");
  fs::create_symlink("/dev/full", Dir / "debug.log");
  Create({"-d"});
  ASSERT_EQ(Errors.size(), 1u);
  Window->show();
  EXPECT_TRUE(Window->close());
  EXPECT_FALSE(Window->isVisible());
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_NE(Errors[1].find("Unable to write to"), std::string::npos) << Errors[1];
}

TEST_F(BeaconWindowTest, DestroyingTheWindowSaysGoodbye) {
  Create();
  TestClient client;
  ASSERT_TRUE(client.Connect(Window->Listener().LocalPort()));
  ASSERT_TRUE(client.WaitForLines(2));
  Window.reset();
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
}

TEST(BeaconWindowHeadlessTest, ChosenByArgumentOrMissingDisplay) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string savedDisplay = display ? display : "";
  const std::string savedWayland = wayland ? wayland : "";
  setenv("DISPLAY", ":0", 1);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(HeadlessWanted({"-d", "-s"}));
  EXPECT_TRUE(HeadlessWanted({"-d", "-s", "--headless"}));
  unsetenv("DISPLAY");
  EXPECT_TRUE(HeadlessWanted({}));
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_FALSE(HeadlessWanted({}));
  if (display)
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  else
    unsetenv("DISPLAY");
  if (wayland)
    setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
  else
    unsetenv("WAYLAND_DISPLAY");
}
