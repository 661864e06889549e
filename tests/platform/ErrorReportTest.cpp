#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/ErrorReport.h"
#include "platform/ErrorBox.h"
#include "support/TestSupport.h"

using namespace common;
using namespace platform;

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

// Failures still outstanding from another test would count as repeats here.
void ForgetEarlierFailures() {
  testing::internal::CaptureStderr();
  ReportSuccess();
  testing::internal::GetCapturedStderr();
}

std::string Title() {
  return QCoreApplication::applicationName().toStdString();
}

// The report's own lines of what was captured, without the platform's
// warnings (the off-screen one has no raise()).
std::string Reports(const std::string& captured) {
  std::string reports;
  std::size_t start = 0;
  for (std::size_t end; (end = captured.find('\n', start)) != std::string::npos; start = end + 1)
    if (captured.compare(start, Title().size() + 2, Title() + ": ") == 0)
      reports += captured.substr(start, end + 1 - start);
  return reports;
}

// The window programs install the box at start; a test that forgets to
// remove it would turn every later report in this binary into a box.
class ErrorReportBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetEarlierFailures();
    InstallErrorBox();
  }
  void TearDown() override {
    SetErrorBox({});
    ForgetEarlierFailures();
  }
};

TEST_F(ErrorReportBoxTest, RepeatsAreCountedUntilTheNextSuccess) {
  BoxCloser closer;
  testing::internal::CaptureStderr();
  ReportError("Disk full");
  ReportError("Disk full.");  // the same text once its full stop is added
  ReportError("Disk full");
  EXPECT_EQ(closer.Boxes, 1);
  EXPECT_EQ(Reports(testing::internal::GetCapturedStderr()), "") << "counted, not yet written";

  testing::internal::CaptureStderr();
  ReportSuccess();
  ReportSuccess();  // nothing left to write
  EXPECT_EQ(Reports(testing::internal::GetCapturedStderr()),
            Title() + ": Disk full. (repeated 2 times)\n");

  // Back after a success: news again, in a box of its own.
  testing::internal::CaptureStderr();
  ReportError("Disk full");
  ReportError("Bind failed");
  ReportError("Disk full");
  ReportSuccess();
  EXPECT_EQ(closer.Boxes, 3);
  EXPECT_EQ(Reports(testing::internal::GetCapturedStderr()),
            Title() + ": Disk full. (repeated 1 time)\n");
}

TEST_F(ErrorReportBoxTest, ErrorWhileABoxIsOpenGoesToStandardError) {
  testing::internal::CaptureStderr();
  BoxCloser closer([] {
    ReportError("Second error");
    ReportError("First error");  // the box's own failure, again
  });
  ReportError("First error");
  const std::string err = Reports(testing::internal::GetCapturedStderr());
  EXPECT_EQ(closer.Boxes, 1);
  EXPECT_EQ(err, Title() + ": Second error.\n");
}

// A program without widgets (the headless beacon) has no box: every report
// goes to standard error, titled, with its full stop; repeats collapsed.
TEST(ErrorReportTest, WithoutABoxReportsGoToStandardError) {
  ForgetEarlierFailures();
  BoxCloser closer;
  testing::internal::CaptureStderr();
  ReportError("Unable to open /dev/ttyUSB0");
  for (int i = 0; i < 12; ++i) ReportError("Unable to open /dev/ttyUSB0");
  ReportError("Bind failed");
  ReportSuccess();
  const std::string err = testing::internal::GetCapturedStderr();
  ProcessEventsFor(50);
  EXPECT_EQ(closer.Boxes, 0);
  EXPECT_EQ(err, Title() + ": Unable to open /dev/ttyUSB0.\n" + Title() + ": Bind failed.\n" +
                     Title() + ": Unable to open /dev/ttyUSB0. (repeated 12 times)\n");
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
