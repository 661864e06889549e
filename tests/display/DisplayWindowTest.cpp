// The real window against a real beacon stand-in on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHostAddress>
#include <QImage>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWindow>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingSystemTime.h"
#include "common/ErrorReport.h"
#include "common/IniFile.h"
#include "common/ScopeExit.h"
#include "display/DisplayWindow.h"
#include "support/TestSupport.h"

using namespace interfaces;
using namespace common;
using namespace posiview;

namespace {

// Counted from 0, field 1 is the UTC label, 2 and 3 the coordinates, 4 the speed, 5 the satellite
// bar and 7 the HDOP. The window shows it as "123519|E  8.35446@|N 49.03161@|0|1.2|7", with @ for
// the degree sign.
const char* const kStatusLine = "200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42";

// Lets expected texts stay plain ASCII, with @ written for the degree sign. A text that really
// contains an @ cannot be passed through it.
std::string Deg(std::string text) {
  for (char& c : text)
    if (c == '@') c = kDegreeSign;
  return text;
}

std::string Text(const QLabel* label) {
  // Latin-1 gives the degree sign as one byte, matching Deg. Characters outside Latin-1 are not
  // preserved, so the test of Windows-1252 text compares QStrings instead.
  return label->text().toLatin1().toStdString();
}

// What the labels and the bar show, as "utc|posE|posN|speed|hdop|sats".
std::string Shown(const DisplayWindow& fm) {
  // A line that blanks most labels leaves bare separators: "|Timeout|||1.2|0" has an empty UTC,
  // "Timeout" as the east text, empty north and speed, HDOP 1.2 and no satellites.
  return Text(Child(fm, "utc")) + "|" + Text(Child(fm, "east")) + "|" + Text(Child(fm, "north")) +
         "|" + Text(Child(fm, "speed")) + "|" + Text(Child(fm, "hdop")) + "|" +
         std::to_string(Child<posiview::LEDMeter>(fm, "satellites")->Position());
}

// Sends the event straight to the widget, without finding it by position. Qt still passes a mouse
// event that a child ignores on to its parent, so a label that must not act as the window has to
// accept it.
void DoubleClick(QWidget* widget) {
  const QPointF at(2, 2);
  QMouseEvent event(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

class DisplayWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    SavedDir_ = std::filesystem::current_path();
    // The window looks for monitor.ini in the current directory, so each test gets an empty one of
    // its own.
    std::filesystem::current_path(Dir.Path());
    SetApplicationTitle("Posiview");  // as the program does, for what it writes on standard error
    SetErrorSink([this](const std::string& text) { Errors.push_back(text); });
  }
  void TearDown() override {
    // Leaves the directory before Dir is destroyed, and removes the sink, whose lambda holds a
    // pointer to this fixture.
    std::filesystem::current_path(SavedDir_);
    SetErrorSink({});
  }

  void WriteIni(const std::string& text) { WriteFileText(Dir / "monitor.ini", text); }

  // The timer passed in is a fake, so tests make the watchdog ticks themselves by calling
  // Link().CheckConnection(). The clock and the recorder belong to the fixture and must outlive
  // the window, which they do while the window is a local of the test.
  std::unique_ptr<DisplayWindow> MakeWindow() {
    return std::make_unique<DisplayWindow>(Clock, SystemTime, std::make_unique<FakeTimer>());
  }

  // A window that reads the server's port from monitor.ini and is connected to it.
  std::unique_ptr<DisplayWindow> ConnectedWindow() {
    // The file has to be written first, since the window takes its address and port from there.
    WriteIni("[monitor]\nusegps_port=" + Server.Port() + "\n");
    auto fm = MakeWindow();
    fm->show();
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The server can accept before the window has handled its own
    // event, so the label is waited for as well.
    EXPECT_TRUE(Server.WaitForClients(1));
    EXPECT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connected"; }));
    return fm;
  }

  bool WaitShown(const DisplayWindow& fm, const std::string& expected) {
    return WaitUntil([&] { return Shown(fm) == expected; }, 3000);
  }

  TempDir Dir;
  FakeClock Clock;
  RecordingSystemTime SystemTime;
  LineServer Server;
  std::vector<std::string> Errors;

 private:
  std::filesystem::path SavedDir_;
};

// The kinds of label, captions and fonts at start; where they sit is the
// desktop's to show, so only what must hold wherever they sit is checked:
// inside the window, their text whole.
TEST_F(DisplayWindowTest, CaptionsAndFontsAtStart) {
  auto fm = MakeWindow();
  fm->show();
  EXPECT_EQ(fm->windowTitle(), "Posiview");
  // Equal minimum and maximum sizes mean that the window cannot be resized.
  EXPECT_EQ(fm->minimumSize(), fm->maximumSize());
  EXPECT_TRUE(fm->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(fm->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(fm->windowIcon().isNull());

  const struct {
    const char* Name;
    const char* Caption;
    bool Large;
    bool Bold;
  } labels[] = {
      {"east", "- --.--", true, true},       {"north", "- --.--", true, true},
      {"state", "...", false, false},        {"speed", "0", true, true},
      {"speedCaption", "SOG:", true, false}, {"utcCaption", "UTC:", true, false},
      {"utc", "000000", true, true},         {"stateCaption", "State:", false, false},
      {"hdopCaption", "HDP:", true, false},  {"hdop", "0", true, true},
  };
  const QRect window = fm->rect();
  EXPECT_TRUE(window.contains(Child<posiview::LEDMeter>(*fm, "satellites")->geometry()));
  for (const auto& l : labels) {
    SCOPED_TRACE(l.Name);
    const QLabel* label = Child(*fm, l.Name);
    // Stops the test here, as the checks below dereference the label.
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Text(label), l.Caption);
    EXPECT_EQ(label->font().bold(), l.Bold);
    if (l.Large) {
      EXPECT_EQ(label->font().family(), "Courier New");
      EXPECT_EQ(label->font().pixelSize(), 21);
    } else {
      EXPECT_EQ(label->font().pointSize(), 8);
    }
    EXPECT_TRUE(window.contains(label->geometry()));
    // The size hint is the room the text needs in its font; a narrower label would cut it.
    EXPECT_GE(label->width(), label->sizeHint().width()) << "text cut off";
  }
  EXPECT_EQ(Child<posiview::LEDMeter>(*fm, "satellites")->Position(), 0);
}

// Longitudes of 100 degrees or more, in either format, and the words in
// their place: each label as wide as its text, inside the window.
TEST_F(DisplayWindowTest, WidestCoordinatesAreShownWhole) {
  auto fm = ConnectedWindow();
  const QRect window = fm->rect();
  // The seconds are cut off, not rounded: 0.99999 degrees is 59.9994 minutes, and 0.9994 minutes
  // is 59.96 seconds, shown as 59. Rounding would give 60 and a text that is no valid coordinate.
  const struct {
    std::string Line;
    bool Decimal;
    std::string East;
    std::string North;
  } cases[] = {
      {"200,123519,E139.68790,N35.68950,0,7,139.0,1.2,*42", true, "E 139.68790@", "N 35.68950@"},
      {"200,235959,W179.99999,S89.99999,0,7,139.0,1.2,*42", true, "W 179.99999@", "S 89.99999@"},
      {"200,235959,W179.99999,S89.99999,0,7,139.0,1.2,*42", false, "W 179@59'59\"", "S 89@59'59\""},
      {"250,235959,E1,N1,0,7,1,1,*42", false, "Timeout", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    // Set before sending, because the format is applied when a line arrives and text already shown
    // is not rewritten.
    fm->Presentation().ShowDecimal = c.Decimal ? 1 : 0;
    Server.Send(c.Line + "\r\n");
    // The east text differs from row to row, so this wait cannot be met by the row before. North
    // comes from the same line and needs no wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "east")) == Deg(c.East); }, 3000))
        << Text(Child(*fm, "east"));
    EXPECT_EQ(Text(Child(*fm, "north")), Deg(c.North));
    for (const char* name : {"east", "north"}) {
      SCOPED_TRACE(name);
      const QLabel* label = Child(*fm, name);
      EXPECT_GE(label->width(), label->sizeHint().width()) << "text cut off";
      EXPECT_TRUE(window.contains(label->geometry()))
          << testing::PrintToString(label->geometry()) << " in " << testing::PrintToString(window);
    }
  }
}

TEST_F(DisplayWindowTest, LabelsFollowEachKindOfLine) {
  auto fm = ConnectedWindow();
  // The rows share one window and depend on their order. The HDOP of a 250 or 501 line, of the
  // greeting and of a raw sentence is not taken over, so 1.2, 0.9 and 3.1 each stay until a line
  // that sets a new one. The bar ends at 10, which is what 12 satellites show.
  const struct {
    std::string Line;
    std::string Shown;
  } cases[] = {
      {kStatusLine, Deg("123519|E  8.35446@|N 49.03161@|0|1.2|7")},
      {"250,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42", "|Timeout|||1.2|0"},
      {"210,101010,W123.5,S0.0,3.5,2,1,0.9,*42", Deg("101010|W 123.50000@|S  0.00000@|3.5|0.9|2")},
      {"501,000000,,,-1,0,,,*42", "|No data|||0.9|0"},
      {"101 Posicast " POSICAST_VERSION "   ready.", "000000|- --.-----|- --.-----|0|0.9|0"},
      {"290,140509 ,E8.35446,N49.03161,0,12,139,3.1,*42",
       Deg("140509 |E  8.35446@|N 49.03161@|0|3.1|10")},
      // A relayed raw sentence ends CR CR LF on the wire.
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r",
       "000000|- --.-----|- --.-----|0|3.1|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    Server.Send(c.Line + "\r\n");
    EXPECT_TRUE(WaitShown(*fm, c.Shown)) << Shown(*fm);
  }
  EXPECT_TRUE(Errors.empty());
}

// Text from the beacon, in any of the five fields that reach a label, is
// shown as it came: never as markup, 8-bit text as Windows-1252. What is
// drawn is compared with the same text in a label that knows no markup.
TEST_F(DisplayWindowTest, BeaconTextIsShownLiterallyInEveryField) {
  // A real image file, so that a label treating the field as markup would have something to draw
  // in red.
  const std::string red = (Dir / "red.png").string();
  QImage redImage(8, 8, QImage::Format_RGB32);
  redImage.fill(Qt::red);
  ASSERT_TRUE(redImage.save(QString::fromStdString(red)));
  // In Windows-1252 the bytes 80, 85, 96, 99 and 9F are the euro sign, ellipsis, en dash, trade
  // mark sign and Y with diaeresis. 81 and 8D have no character there and show as U+FFFD.
  const struct {
    std::string Field;
    QString Shown;
  } texts[] = {
      {"<font color=red>99</font>", "<font color=red>99</font>"},
      {"<u>u</u>", "<u>u</u>"},
      {"<b>b", "<b>b"},
      {"<img src=" + red + ">", QString::fromStdString("<img src=" + red + ">")},
      {"&lt;x&gt;", "&lt;x&gt;"},
      {"\x80\x85\x96\x99\x9F", QString::fromUtf16(u"\u20AC\u2026\u2013\u2122\u0178")},
      {"\x81\x8D", QString::fromUtf16(u"\uFFFD\uFFFD")},
  };
  // Slot is the index into the comma-separated parts that the tested text replaces.
  const struct {
    const char* Name;
    int Slot;
    const char* Label;
    bool Coordinate;  // only the hemisphere letter of the field is shown
  } fields[] = {{"UTC", 1, "utc", false},
                {"LON", 2, "east", true},
                {"LAT", 3, "north", true},
                {"Speed", 4, "speed", false},
                {"HDOP", 7, "hdop", false}};
  auto fm = ConnectedWindow();
  for (const auto& f : fields) {
    QLabel* label = Child(*fm, f.Label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << f.Name;
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(f.Name) + " " + t.Shown.toStdString());
      std::string parts[8] = {"200", "123519", "E8.35446", "N49.03161", "0", "7", "139.0", "1.2"};
      parts[f.Slot] = t.Field;
      std::string line;
      for (const std::string& part : parts) line += part + ",";
      Server.Send(line + "*42\r\n");
      // A coordinate shows the first character of the field as its hemisphere and reads the rest
      // as a number. "<u>u</u>" has none, which counts as 0 and gives "<  0.00000" with the degree
      // sign.
      const QString shown =
          f.Coordinate ? t.Shown.left(1) + QString::fromUtf16(u"  0.00000\u00B0") : t.Shown;
      ASSERT_TRUE(WaitUntil([&] { return label->text() == shown; })) << label->text().toStdString();
      // The label's text alone would be equal even if it were rendered as markup, so the drawn
      // pixels are compared too.
      EXPECT_EQ(Drawn(*label), DrawnAsPlainText(*label, shown));
    }
  }
  // These five and the five fields above make up the ten labels of the window.
  for (const QLabel* label :
       {Child(*fm, "state"), Child(*fm, "speedCaption"), Child(*fm, "utcCaption"),
        Child(*fm, "stateCaption"), Child(*fm, "hdopCaption")})
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// A label emptied by a line keeps its place and size: a double-click there
// is still the label's, not the window's.
TEST_F(DisplayWindowTest, EmptiedLabelsKeepTheirArea) {
  auto fm = ConnectedWindow();
  const char* const names[] = {"east",       "north", "state",        "speed",       "speedCaption",
                               "utcCaption", "utc",   "stateCaption", "hdopCaption", "hdop"};
  std::vector<QRect> before;
  for (const char* name : names) before.push_back(Child(*fm, name)->geometry());
  Server.Send("250,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "utc")).empty(); }));
  for (std::size_t i = 0; i < before.size(); ++i) {
    const QLabel* label = Child(*fm, names[i]);
    // The label may be larger than before, but must still cover the whole area it had.
    EXPECT_TRUE(label->geometry().contains(before[i]))
        << names[i] << " at " << label->x() << "," << label->y() << " " << label->width() << "x"
        << label->height();
  }

  // Through the window, as a mouse does it: the empty UTC label and the
  // empty speed label take the double-click and do nothing with it.
  for (const QPoint at : {QPoint(102, 109), QPoint(69, 71)}) {
    // Goes through the native window, so Qt picks the widget under the point. If an empty label
    // had shrunk, the window would get the click and flip the format to 0.
    QTest::mouseDClick(fm->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(fm->Presentation().ShowDecimal, 1) << at.x() << "," << at.y();
    EXPECT_FALSE(SystemTime.Set.has_value());
  }
  // The free area below the labels is the window's.
  QTest::mouseDClick(fm->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(148, 155));
  EXPECT_EQ(fm->Presentation().ShowDecimal, 0);
}

TEST_F(DisplayWindowTest, TwoLinesAndHalfAThirdInOneRead) {
  auto fm = ConnectedWindow();
  // HDOP 1.2 is only shown if the status line came before the 250 line.
  Server.Send(std::string(kStatusLine) + "\r\n250,1,E1,N1,0,7,1,9.9,*42\r\n50");
  EXPECT_TRUE(WaitShown(*fm, "|Timeout|||1.2|0")) << Shown(*fm);
  // The unfinished "50" waits without touching the labels; the next read completes it to
  // "501,,,,*42".
  EXPECT_EQ(fm->Link().PendingData, "50");
  Server.Send("1,,,,*42\r\n");
  EXPECT_TRUE(WaitShown(*fm, "|No data|||1.2|0")) << Shown(*fm);
  EXPECT_EQ(fm->Link().PendingData, "");
}

TEST_F(DisplayWindowTest, CrLfSplitAcrossTwoReads) {
  auto fm = ConnectedWindow();
  const std::string before = Shown(*fm);
  Server.Send(std::string(kStatusLine) + "\r");
  // A CR alone does not end the line, so the text is held back complete with its CR, and the
  // labels must still show what they did before.
  EXPECT_TRUE(WaitUntil([&] { return fm->Link().PendingData == std::string(kStatusLine) + "\r"; }));
  EXPECT_EQ(Shown(*fm), before);
  Server.Send("\n");
  EXPECT_TRUE(WaitShown(*fm, Deg("123519|E  8.35446@|N 49.03161@|0|1.2|7"))) << Shown(*fm);
}

TEST_F(DisplayWindowTest, MoreThanOneReadWaiting) {
  auto fm = ConnectedWindow();
  std::string burst;
  for (int i = 0; i < 100; ++i)
    burst += "200,1000" + std::to_string(10 + i % 50) + ",E1,N2,0,3,1,1,*42\r\n";
  const std::string longHdop(3000, 'h');
  burst += "200,235959,E8.35446,N49.03161,0,9,139.0," + longHdop + ",*42\r\n";
  // 3000 bytes of short lines and a last line of 3046 make 6046, which takes at least three reads.
  // The window must go on reading what is left although nothing new arrives.
  ASSERT_GT(burst.size(), 2u * ClientLink::kReceiveSize);
  Server.Send(burst);
  EXPECT_TRUE(WaitShown(*fm, Deg("235959|E  8.35446@|N 49.03161@|0|" + longHdop + "|9")))
      << Shown(*fm).substr(0, 80);
  EXPECT_EQ(fm->Link().PendingData, "");
}

TEST_F(DisplayWindowTest, TailKeptAcrossReconnectJoinsTheGreeting) {
  auto fm = ConnectedWindow();
  // The whole line and the tail come before the close.
  Server.Send(std::string(kStatusLine) + "\r\n200,123519,E8.3");
  Server.CloseClient();
  EXPECT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connection closed"; }));
  EXPECT_EQ(Shown(*fm), Deg("123519|E  8.35446@|N 49.03161@|0|1.2|7"));
  EXPECT_EQ(fm->Link().PendingData, "200,123519,E8.3");

  // The first tick of the watchdog, so it tries to connect at once.
  fm->Link().CheckConnection();
  ASSERT_TRUE(Server.WaitForClients(2));
  EXPECT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connected"; }));
  Server.Send("101 Posicast " POSICAST_VERSION "   ready.\r\n");
  // The old tail and the greeting form one line, "200,123519,E8.3101 Posicast ...". Its longitude
  // is no number and shows as 0, the latitude is missing and shows dashes, and the absent speed
  // and HDOP are empty.
  EXPECT_TRUE(WaitShown(*fm, Deg("123519|E  0.00000@|- --.-----|||0"))) << Shown(*fm);
}

TEST_F(DisplayWindowTest, ReconnectsOnEveryTenthTickWhenNothingListens) {
  WriteIni("[monitor]\nusegps_port=" + std::to_string(FreeTcpPort()) + "\n");
  auto fm = MakeWindow();
  fm->show();
  // The window makes a first attempt by itself. It has to be over before the ticks start, or its
  // late state text would overwrite the probe.
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connection closed"; }));
  for (int tick = 0; tick <= 25; ++tick) {
    SCOPED_TRACE(tick);
    // A marker the link never writes, so a tick that starts an attempt shows by replacing it.
    Child(*fm, "state")->setText("probe");
    fm->Link().CheckConnection();
    if (tick % 10 == 0) {
      EXPECT_NE(Text(Child(*fm, "state")), "probe");
      // The attempt must end before the next tick, which expects its own probe to stay.
      EXPECT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connection closed"; }));
    } else {
      EXPECT_EQ(Text(Child(*fm, "state")), "probe");
    }
  }
  // A refused connection is told by the state label alone and is not reported as an error.
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DisplayWindowTest, UnresolvableHostReportedOnEveryAttempt) {
  // The top-level domain .invalid is reserved and never resolves.
  WriteIni("[monitor]\nusegps_addr=no-such-beacon.invalid\n");
  auto fm = MakeWindow();
  fm->show();
  // The first attempt runs from the event loop after show() has returned, so an error message
  // cannot come up before its window.
  EXPECT_TRUE(Errors.empty()) << "reported before the window is on screen";
  ASSERT_TRUE(WaitUntil([&] { return !Errors.empty(); }));
  EXPECT_TRUE(fm->isVisible());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("Cannot resolve host \"no-such-beacon.invalid\""), std::string::npos)
      << Errors[0];
  EXPECT_EQ(Text(Child(*fm, "state")), "connection closed");
  // The name is looked up anew by every tenth tick, and each failure is reported.
  for (int tick = 0; tick <= 10; ++tick) {
    const std::size_t before = Errors.size();
    // The link itself lets the exception of a failed attempt out; here the failure must arrive
    // through the error report instead.
    EXPECT_NO_THROW(fm->Link().CheckConnection()) << tick;
    if (tick % 10 == 0) {
      EXPECT_TRUE(WaitUntil([&] { return Errors.size() > before; })) << tick;
    }
  }
  // One from the window's own attempt and one each from ticks 0 and 10.
  EXPECT_EQ(Errors.size(), 3u);
  EXPECT_EQ(fm->Link().WatchDogCount, 11u);
}

// The repeat rule on a real box: one box for a host that cannot be
// resolved, however often it is tried, until a connection gets under way;
// after that the next failure is news again.
TEST_F(DisplayWindowTest, UnresolvableHostOpensOneBoxUntilAConnectionGetsUnderWay) {
  // The fixture's sink is taken away so that reports go to the box function set below.
  SetErrorSink({});
  ReportSuccess();  // nothing left over from other tests
  int boxes = 0;
  SetErrorBox([&](const std::string&, const std::string&) { ++boxes; });
  // The box function refers to the local counter, so it must be gone before the test ends.
  const ScopeExit noBox([] { SetErrorBox({}); });
  WriteIni("[monitor]\nusegps_addr=no-such-beacon.invalid\n");
  auto fm = MakeWindow();
  fm->show();
  ASSERT_TRUE(WaitUntil([&] { return boxes == 1; }));
  const auto attempt = [&] {
    // Ten ticks in a row contain exactly one attempt, wherever the count stands at the start.
    for (int tick = 0; tick < 10; ++tick) fm->Link().CheckConnection();
    EXPECT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connection closed"; }));
  };
  attempt();
  attempt();
  EXPECT_EQ(boxes, 1) << "one box for the same failure";

  fm->Link().Address = "127.0.0.1";
  fm->Link().Port = Server.Port();
  // Two calls of attempt() have brought the count to 20, so this single tick is one that connects.
  // Another number of ticks before it would leave the window closed.
  fm->Link().CheckConnection();
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connected"; }));
  Server.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connection closed"; }));
  fm->Link().Address = "no-such-beacon.invalid";
  attempt();
  // The connection in between reset the repeat rule, so the same host name failing again opens a
  // second box.
  EXPECT_TRUE(WaitUntil([&] { return boxes == 2; })) << "news after the connection";
}

// Esc and Ctrl+Q close the window the way its close button does, storing
// the position; F flips the coordinate format as a double-click does.
TEST_F(DisplayWindowTest, KeysCloseTheWindowOrFlipTheFormat) {
  const struct {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } closers[] = {{"Esc", Qt::Key_Escape, Qt::NoModifier},
                 {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier}};
  // Raised for each round, so the value read back, 31 and then 32, can only have been stored by
  // the window just closed.
  int left = 30;
  for (const auto& c : closers) {
    SCOPED_TRACE(c.Name);
    auto fm = MakeWindow();
    fm->show();
    fm->move(++left, 55);
    QTest::keyClick(fm.get(), c.Key, c.Modifiers);
    EXPECT_FALSE(fm->isVisible());
    // Opened after the key press, so it reads what closing wrote to disk.
    const IniFile ini((Dir / "monitor.ini").string());
    EXPECT_EQ(ini.ReadInteger("windows", "PosiviewX", -1), left);
  }

  auto fm = MakeWindow();
  fm->show();
  const int before = fm->Presentation().ShowDecimal;
  QTest::keyClick(fm.get(), Qt::Key_F);
  EXPECT_EQ(fm->Presentation().ShowDecimal, before ^ 1);
  QTest::keyClick(fm.get(), Qt::Key_Q);
  EXPECT_TRUE(fm->isVisible()) << "Q alone closes nothing";
}

TEST_F(DisplayWindowTest, ShowsTheFixOfABeaconReachedOverEitherFamily) {
  // The first address is where the beacon listens, the second the host the window is given.
  // "localhost" can resolve to ::1 as well, where this beacon does not listen, so the window has
  // to reach the IPv4 address all the same.
  const std::pair<std::string, std::string> cases[] = {
      {"::1", "::1"},
      {"127.0.0.1", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
  };
  for (const auto& [listenOn, host] : cases) {
    LineServer beacon(listenOn);
    WriteIni("[monitor]\nusegps_addr=" + host + "\nusegps_port=" + beacon.Port() + "\n");
    auto fm = MakeWindow();
    fm->show();
    ASSERT_TRUE(beacon.WaitForClients(1)) << host;
    beacon.Send(std::string(kStatusLine) + "\r\n");
    EXPECT_TRUE(WaitShown(*fm, Deg("123519|E  8.35446@|N 49.03161@|0|1.2|7")))
        << host << ": " << Shown(*fm);
    EXPECT_EQ(Text(Child(*fm, "state")), "connected") << host;
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DisplayWindowTest, TimeoutAfterTenSilentSecondsSinceTheConnectionOrALine) {
  WriteIni("[monitor]\nusegps_port=" + std::to_string(FreeTcpPort()) + "\n");
  auto fm = MakeWindow();
  fm->show();
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connection closed"; }));
  // A jump far beyond ten seconds, which must still not count as silence.
  Clock.AdvanceMs(1000000);
  fm->Link().CheckConnection();
  EXPECT_NE(Text(Child(*fm, "state")), "timeout") << "never connected: nothing to be silent";
  // The first window goes before a second one reads the rewritten file.
  fm.reset();

  // A beacon that accepts and never speaks.
  Clock.SetSteady(At(20000));
  fm = ConnectedWindow();
  const auto timeoutAt = [&](long long ms) {
    // Wipes an earlier "timeout", so that the comparison below sees what this tick wrote.
    Child(*fm, "state")->setText("probe");
    Clock.SetSteady(At(ms));
    fm->Link().CheckConnection();
    return Text(Child(*fm, "state")) == "timeout";
  };
  EXPECT_FALSE(timeoutAt(30000));
  EXPECT_TRUE(timeoutAt(30001));

  // Each line starts the count again.
  Clock.SetSteady(At(50000));
  Server.Send(std::string(kStatusLine) + "\r\n");
  // The clock may not move until the line has been handled, or the line would be stamped with the
  // later time.
  ASSERT_TRUE(WaitUntil([&] { return fm->Link().LastLineTime == At(50000); }));
  EXPECT_FALSE(timeoutAt(60000));
  EXPECT_TRUE(timeoutAt(60001));
}

// gpsd, or a beacon's jsonport, greets and then waits for a command.
TEST_F(DisplayWindowTest, AGpsdPeerIsNamedWhereItsSilenceWouldSayTimeout) {
  auto fm = ConnectedWindow();
  testing::internal::CaptureStderr();
  Clock.SetSteady(At(10000));
  Server.Send(R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,)"
              R"("proto_minor":14})"
              "\r\n");
  // The greeting counts as a line, so the silence runs from 10000 and is over the limit at 20001.
  ASSERT_TRUE(WaitUntil([&] { return fm->Link().LastLineTime == At(10000); }));
  Clock.SetSteady(At(20001));
  fm->Link().CheckConnection();
  // A second tick while still silent: the label stays, but the explanation must not be written
  // again.
  fm->Link().CheckConnection();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Text(Child(*fm, "state")), "gpsd port");
  EXPECT_NE(said.find("speaks gpsd's JSON"), std::string::npos) << said;
  // The first and the last place found are the same, so the text occurs once.
  EXPECT_EQ(said.find("speaks gpsd's JSON"), said.rfind("speaks gpsd's JSON")) << "said once";
  EXPECT_NE(said.find("usegps_port"), std::string::npos) << said;
}

TEST_F(DisplayWindowTest, NoFalseTimeoutWhenTheWallClockIsSetBack) {
  auto fm = ConnectedWindow();
  Clock.SetSteady(At(70000));
  Server.Send(std::string(kStatusLine) + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return fm->Link().LastLineTime == At(70000); }));
  // Someone sets the clock an hour back; 8192 ms pass.
  Clock.SetNow(Clock.Now() - std::chrono::hours(1));
  Clock.SetSteady(At(78192));
  fm->Link().CheckConnection();
  EXPECT_EQ(Text(Child(*fm, "state")), "connected");
  Clock.SetSteady(At(80001));
  fm->Link().CheckConnection();
  EXPECT_EQ(Text(Child(*fm, "state")), "timeout");
}

TEST_F(DisplayWindowTest, DoubleClicksFlipTheCoordinateFormat) {
  auto fm = ConnectedWindow();
  Server.Send(std::string(kStatusLine) + "\r\n");
  ASSERT_TRUE(WaitShown(*fm, Deg("123519|E  8.35446@|N 49.03161@|0|1.2|7")));
  // The window and both coordinates flip the format; the speed, its caption and the bar must keep
  // the click from reaching the window.
  const struct {
    QWidget* Target;
    bool Flips;
  } cases[] = {{fm.get(), true},
               {Child(*fm, "east"), true},
               {Child(*fm, "north"), true},
               {Child(*fm, "speed"), false},
               {Child(*fm, "speedCaption"), false},
               {Child<posiview::LEDMeter>(*fm, "satellites"), false}};
  for (const auto& c : cases) {
    const int before = fm->Presentation().ShowDecimal;
    DoubleClick(c.Target);
    EXPECT_EQ(fm->Presentation().ShowDecimal, c.Flips ? before ^ 1 : before)
        << c.Target->metaObject()->className() << " " << c.Target->pos().x() << ","
        << c.Target->pos().y();
  }
  // Three flips: degrees, minutes and seconds, but only from the next line.
  EXPECT_EQ(Text(Child(*fm, "east")), Deg("E  8.35446@"));
  Server.Send(std::string(kStatusLine) + "\r\n");
  // 0.35446 degrees is 21.27 minutes, shown as 21'16", and 0.03161 degrees is 1.897 minutes, shown
  // as 1'53"; the rest of a second is cut off.
  EXPECT_TRUE(WaitShown(*fm, Deg("123519|E 08@21'16\"|N 49@01'53\"|0|1.2|7"))) << Shown(*fm);
}

TEST_F(DisplayWindowTest, DoubleClickOnUtcSetsTheTimeOfDay) {
  auto fm = ConnectedWindow();
  DoubleClick(Child(*fm, "utc"));  // the caption at start, "000000"
  // The start caption is a valid time, so clicking before the first line sets midnight. The date
  // stays as the recorder gives it.
  EXPECT_EQ(SystemTime.Set, (CalendarTime{2024, 2, 4, 29, 0, 0, 0, 0}));

  Server.Send(std::string(kStatusLine) + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "utc")) == "123519"; }));
  DoubleClick(Child(*fm, "utc"));
  EXPECT_EQ(SystemTime.Set, (CalendarTime{2024, 2, 4, 29, 12, 35, 19, 0}));

  // Cleared so that the last check cannot see the time set above.
  SystemTime.Set.reset();
  Server.Send("250,123519,E1,N1,0,7,1,1,*42\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Text(Child(*fm, "utc")).empty(); }));
  DoubleClick(Child(*fm, "utc"));
  // The empty label sets no time, and it still takes the click, so the format stays decimal.
  EXPECT_FALSE(SystemTime.Set.has_value());
  EXPECT_EQ(fm->Presentation().ShowDecimal, 1);
}

TEST_F(DisplayWindowTest, DefaultsWithoutIniFile) {
  // SetUp has moved to an empty directory, so there is no file to read.
  auto fm = MakeWindow();
  fm->show();
  EXPECT_EQ(fm->Link().Port, "2947");
  EXPECT_EQ(fm->Link().Address, "127.0.0.1");
  // Where it was designed, beside Posicast's first place in the corner.
  EXPECT_EQ(fm->pos(), QPoint(356, 120));
}

TEST_F(DisplayWindowTest, OneStoredCoordinateIsAStoredPosition) {
  // Without either coordinate the designed place is used. As soon as one is stored the other
  // counts as 0, so Y alone gives (0, 40), and two stored zeros mean the corner and not a missing
  // position.
  for (const auto& [lines, expected] :
       {std::pair{"[monitor]\nusegps_port=2947\n", QPoint(356, 120)},
        std::pair{"[windows]\nPosiviewY=40\n", QPoint(0, 40)},
        std::pair{"[windows]\nPosiviewX=0\nPosiviewY=0\n", QPoint(0, 0)}}) {
    WriteIni(lines);
    auto fm = MakeWindow();
    fm->show();
    EXPECT_EQ(fm->pos(), expected) << lines;
  }
}

TEST_F(DisplayWindowTest, ReadsHostNameAndPosition) {
  // Section and key names match whatever their case, and a number may be hex as StrToIntDef reads
  // it: $20 is 32.
  WriteIni("[Monitor]\nusegps_addr=localhost\nUSEGPS_PORT=" + Server.Port() +
           "\n[windows]\nPosiviewX=40\nPosiviewY=$20\n");
  auto fm = MakeWindow();
  fm->show();
  EXPECT_EQ(fm->pos(), QPoint(40, 32));
  EXPECT_TRUE(Server.WaitForClients(1));
  EXPECT_TRUE(WaitUntil([&] { return Text(Child(*fm, "state")) == "connected"; }));
}

TEST_F(DisplayWindowTest, CloseWritesOnlyThePosition) {
  auto fm = MakeWindow();
  fm->show();
  fm->move(37, 55);
  fm->close();
  EXPECT_TRUE(Errors.empty());
  const std::string text = ReadFileText(Dir / "monitor.ini");
  // The address and port in use are defaults, and closing must not write them into the file as if
  // they had been chosen.
  EXPECT_EQ(text.find("monitor"), std::string::npos) << text;
  const IniFile ini((Dir / "monitor.ini").string());
  EXPECT_EQ(ini.ReadInteger("windows", "PosiviewX", -1), 37);
  EXPECT_EQ(ini.ReadInteger("windows", "PosiviewY", -1), 55);
}

TEST_F(DisplayWindowTest, CloseKeepsOtherContent) {
  WriteIni("; the office beacon\n[monitor]\nusegps_addr=127.0.0.1\nusegps_port=" + Server.Port() +
           "\n[windows]\nPosiviewX=1\nOther=kept\nPosiviewY=2\n");
  auto fm = MakeWindow();
  fm->show();
  // A negative coordinate, as on a screen to the left of the main one, must survive being written
  // and read back.
  fm->move(-20, 300);
  fm->close();
  const std::string text = ReadFileText(Dir / "monitor.ini");
  // A comment, a setting of another section and an unknown key next to the position all have to
  // outlive the rewrite.
  for (const char* kept : {"; the office beacon", "usegps_port=", "Other=kept"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  const IniFile ini((Dir / "monitor.ini").string());
  EXPECT_EQ(ini.ReadInteger("windows", "PosiviewX", 0), -20);
  EXPECT_EQ(ini.ReadInteger("windows", "PosiviewY", 0), 300);
}

TEST_F(DisplayWindowTest, UnreadableIniIsReportedAndLeftAlone) {
  // A FIFO no one writes to: reading it would block the window for ever.
  ASSERT_EQ(mkfifo((Dir / "monitor.ini").c_str(), 0644), 0);
  const std::string name = (Dir / "monitor.ini").string();
  testing::internal::CaptureStderr();
  auto fm = MakeWindow();
  fm->show();
  EXPECT_EQ(fm->Link().Port, "2947");
  // Closing must neither block on the FIFO nor be refused because the position cannot be stored.
  EXPECT_TRUE(fm->close());
  const std::string err = testing::internal::GetCapturedStderr();
  // Both messages go to standard error as notes, one at the start and one on closing, and neither
  // goes through the error report.
  EXPECT_TRUE(Errors.empty());
  EXPECT_NE(err.find("Posiview: Unable to read " + name +
                     " (not a regular file): the defaults are used and the file is left as it is."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Posiview: Unable to read " + name +
                     " (not a regular file): the window position is not stored."),
            std::string::npos)
      << err;
  // Writing the position by replacing the file would have left a regular file in its place.
  EXPECT_TRUE(std::filesystem::is_fifo(Dir / "monitor.ini"));
}

TEST_F(DisplayWindowTest, UnwritableIniReportedAndTheWindowStillCloses) {
  // A link into a missing directory: unwritable even for root.
  std::filesystem::create_symlink("gone/monitor.ini", Dir / "monitor.ini");
  auto fm = MakeWindow();
  fm->show();
  EXPECT_TRUE(fm->close());
  EXPECT_FALSE(fm->isVisible());
  // The one report comes from the write on closing: at the start, a link that leads nowhere is
  // treated like a file that does not exist.
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("Unable to write to"), std::string::npos) << Errors[0];
  EXPECT_NE(Errors[0].find("monitor.ini"), std::string::npos) << Errors[0];
}

}  // namespace
