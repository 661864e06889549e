#include "DesktopProgram.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool IsBox(const TDesktopWindow& w) {
  return w.Modal;
}

}  // namespace

TDesktopProgramTest::TDesktopProgramTest(std::string binary, std::string title,
                                         std::string workingDir)
    : Binary_(std::move(binary)), Title_(std::move(title)), WorkingDir_(std::move(workingDir)) {}

TDesktopProgramTest::~TDesktopProgramTest() {
  if (Process.state() != QProcess::NotRunning) {
    Process.kill();
    Process.waitForFinished(5000);
  }
}

void TDesktopProgramTest::SetUp() {
  ASSERT_TRUE(Desktop.Ready()) << Desktop.Error();
}

void TDesktopProgramTest::Start(const QStringList& args, bool unprivileged, bool startUpBox) {
  const fs::path binary = Dir / fs::path(Binary_).filename();
  if (!fs::exists(binary)) fs::copy_file(Binary_, binary);
  Process.setProcessEnvironment(Desktop.Environment());
  Process.setWorkingDirectory(
      QString::fromStdString(WorkingDir_.empty() ? Dir.Path().string() : WorkingDir_));
  if (unprivileged) {
    // Readable, not writable, for the program's user.
    fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    Process.setProgram("setpriv");
    Process.setArguments(QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     QString::fromStdString(binary.string())} +
                         args);
  } else {
    Process.setProgram(QString::fromStdString(binary.string()));
    Process.setArguments(args);
  }
  Process.start();
  ASSERT_TRUE(Process.waitForStarted(kDesktopPatienceMs));
  if (startUpBox) {
    ASSERT_TRUE(WaitForBox()) << Stderr() << Desktop.Describe();
  } else {
    ASSERT_TRUE(WaitFor([this](const auto& windows) {
      return std::any_of(windows.begin(), windows.end(),
                         [this](const auto& w) { return IsMain(w); });
    })) << Stderr()
        << Desktop.Describe();
  }
}

bool TDesktopProgramTest::IsMain(const TDesktopWindow& w) const {
  return !w.Modal && w.Title == Title_;
}

bool TDesktopProgramTest::WaitFor(
    const std::function<bool(const std::vector<TDesktopWindow>&)>& pred) {
  return Desktop.WaitForWindows(Pid(), pred);
}

TDesktopWindow TDesktopProgramTest::Main() {
  for (const TDesktopWindow& w : Desktop.Windows(Pid()))
    if (IsMain(w)) return w;
  return {};
}

std::optional<TDesktopWindow> TDesktopProgramTest::Box() {
  for (const TDesktopWindow& w : Desktop.Windows(Pid()))
    if (IsBox(w)) return w;
  return std::nullopt;
}

bool TDesktopProgramTest::WaitForBox() {
  return WaitFor(
      [](const auto& windows) { return std::any_of(windows.begin(), windows.end(), IsBox); });
}

bool TDesktopProgramTest::WaitForNoBox() {
  return WaitFor(
      [](const auto& windows) { return std::none_of(windows.begin(), windows.end(), IsBox); });
}

bool TDesktopProgramTest::WaitForExit() {
  Process.waitForFinished(kDesktopPatienceMs);
  return Process.state() == QProcess::NotRunning;
}

void TDesktopProgramTest::CloseAndExit(const TDesktopWindow& main) {
  Desktop.Close(main);
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(Process.exitCode(), 0) << Stderr();
}

void TDesktopProgramTest::StopWith(int signal) {
  ::kill(Pid(), signal);
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(Process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Process.exitCode(), 0);
}
