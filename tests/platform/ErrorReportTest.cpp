#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorBox.h"
#include "ErrorReport.h"
#include "TestSupport.h"

using namespace shared;

namespace {

// Closes every error box shortly after it opens, counting them; a hook may
// run inside the box's own event loop first.
class BoxCloser {
 public:
  explicit BoxCloser(std::function<void()> insideBox = {}) : InsideBox_(std::move(insideBox)) {
    QObject::connect(&Timer_, &QTimer::timeout, [this] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        ++Boxes;
        if (InsideBox_) std::exchange(InsideBox_, {})();
        box->close();
      }
    });
    Timer_.start(10);
  }
  int Boxes = 0;

 private:
  QTimer Timer_;
  std::function<void()> InsideBox_;
};

// The window programs install the box at start; a test that forgets to
// remove it would turn every later report in this binary into a box.
class ErrorBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallErrorBox(); }
  void TearDown() override { SetErrorBox({}); }
};

TEST_F(ErrorBoxTest, RepeatedFailureIsReportedOnce) {
  BoxCloser closer;
  ReportError("Disk full");
  ReportError("Disk full.");  // the same text once its full stop is added
  ReportError("Disk full");
  EXPECT_EQ(closer.Boxes, 1);
  ReportError("Bind failed");
  ReportError("Disk full");
  EXPECT_EQ(closer.Boxes, 3);
}

TEST_F(ErrorBoxTest, ErrorWhileABoxIsOpenGoesToStandardError) {
  testing::internal::CaptureStderr();
  BoxCloser closer([] { ReportError("Second error"); });
  ReportError("First error");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(closer.Boxes, 1);
  EXPECT_NE(err.find("Second error."), std::string::npos) << err;
  EXPECT_EQ(err.find("First error"), std::string::npos) << err;
}

// A program without widgets (the headless beacon) has no box: every report
// goes to standard error, titled, with its full stop, still only once.
TEST(ErrorReportTest, WithoutABoxReportsGoToStandardError) {
  BoxCloser closer;
  testing::internal::CaptureStderr();
  ReportError("Unable to open /dev/ttyUSB0");
  ReportError("Unable to open /dev/ttyUSB0");
  ReportError("Bind failed");
  const std::string err = testing::internal::GetCapturedStderr();
  ProcessEventsFor(50);
  EXPECT_EQ(closer.Boxes, 0);
  const std::string title = QCoreApplication::applicationName().toStdString();
  EXPECT_EQ(err, title + ": Unable to open /dev/ttyUSB0.\n" + title + ": Bind failed.\n");
}

TEST(ErrorReportTest, RunGuardedTurnsExceptionsIntoReports) {
  std::vector<std::string> reports;
  SetErrorSink([&](const std::string& text) { reports.push_back(text); });
  RunGuarded([] { throw std::runtime_error("Unable to write to x"); });
  RunGuarded([] { throw 42; });
  RunGuarded([] {});
  SetErrorSink({});
  EXPECT_EQ(reports, (std::vector<std::string>{"Unable to write to x.", "Unknown error."}));
}

}  // namespace
