/*
 * Drives ReportError through real modal boxes and checks whether a report ends as a box, as text
 * on standard error or as nothing. ReportError waits until its box is closed, so a BoxCloser has
 * to exist before the first report or the test would hang. The last test replaces the boxes with a
 * sink and so needs no closer.
 */
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <string>

#include <gtest/gtest.h>

#include "ErrorReport.h"

namespace {

// Closes every error box shortly after it opens, counting them; a hook may
// run inside the box's own event loop first.
class BoxCloser {
 public:
  explicit BoxCloser(std::function<void()> insideBox = {}) : InsideBox_(std::move(insideBox)) {
    QObject::connect(&Timer_, &QTimer::timeout, [this] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        ++Boxes;
        // The hook is taken out before it is called, so it runs for the first box only, even if
        // the timer fires again while it is running.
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

TEST(ErrorReportTest, RepeatedFailureIsReportedOnce) {
  BoxCloser closer;
  ReportError("Disk full");
  ReportError("Disk full.");  // the same text once its full stop is added
  ReportError("Disk full");
  EXPECT_EQ(closer.Boxes, 1);
  ReportError("Bind failed");
  // Only the latest failure is remembered: with "Bind failed" in between, "Disk full" is news
  // again and opens the third box.
  ReportError("Disk full");
  EXPECT_EQ(closer.Boxes, 3);
}

TEST(ErrorReportTest, ErrorWhileABoxIsOpenGoesToStandardError) {
  testing::internal::CaptureStderr();
  // The hook reports while the first box is still open, so the second error must not open another
  // box on top of it.
  BoxCloser closer([] { ReportError("Second error"); });
  ReportError("First error");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(closer.Boxes, 1);
  EXPECT_NE(err.find("Second error."), std::string::npos) << err;
  EXPECT_EQ(err.find("First error"), std::string::npos) << err;
}

TEST(ErrorReportTest, RunGuardedTurnsExceptionsIntoReports) {
  std::vector<std::string> reports;
  SetErrorSink([&](const std::string& text) { reports.push_back(text); });
  RunGuarded([] { throw std::runtime_error("Unable to write to x"); });
  // A thrown int carries no text, so the report falls back to "Unknown error."; the empty function
  // after it must add no report.
  RunGuarded([] { throw 42; });
  RunGuarded([] {});
  // The sink refers to the local vector and is kept beyond this test, so it must be removed before
  // the vector goes away.
  SetErrorSink({});
  EXPECT_EQ(reports, (std::vector<std::string>{"Unable to write to x.", "Unknown error."}));
}

}  // namespace
