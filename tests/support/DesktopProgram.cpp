/*
 * Runs a copy of a program as a child process on a virtual desktop and judges it by the windows
 * that desktop reports for its process id. Start launches the copy and blocks until a main window
 * or a modal box shows, so the window queries come after it. The window waits all go through
 * WaitFor, while both ways of ending the program go through WaitForExit before the exit code is
 * checked.
 */
#include "support/DesktopProgram.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool IsBox(const DesktopWindow& w) {
  return w.Modal;
}

}  // namespace

DesktopProgramTest::DesktopProgramTest(std::string binary, std::string title,
                                       std::string workingDir, WindowManager wm)
    : Wm(wm),
      Missing(VirtualDesktop::MissingProgram(wm)),
      Desktop(wm),
      Binary_(std::move(binary)),
      Title_(std::move(title)),
      WorkingDir_(std::move(workingDir)) {}

DesktopProgramTest::~DesktopProgramTest() {
  // A failed assertion can leave the program running. This body runs before the members are
  // destroyed, so the process ends while Dir and Desktop still exist.
  if (Process.state() != QProcess::NotRunning) {
    Process.kill();
    Process.waitForFinished(5000);
  }
}

void DesktopProgramTest::SetUp() {
  if (!Missing.empty())
    GTEST_SKIP() << Missing << " is not installed (scripts/setup.sh installs it)";
  ASSERT_TRUE(Desktop.Ready()) << Desktop.Error();
}

void DesktopProgramTest::Start(const QStringList& args, bool unprivileged, bool startUpBox) {
  const fs::path binary = Dir / fs::path(Binary_).filename();
  // A second Start in the same test reuses the copy; copy_file without options reports an error
  // when the target exists.
  if (!fs::exists(binary)) fs::copy_file(Binary_, binary);
  QProcessEnvironment environment = Desktop.Environment();
  // Variables in ExtraEnvironment replace those of the same name from the desktop.
  environment.insert(ExtraEnvironment);
  Process.setProcessEnvironment(environment);
  Process.setWorkingDirectory(
      QString::fromStdString(WorkingDir_.empty() ? Dir.Path().string() : WorkingDir_));
  if (unprivileged) {
    // Readable, not writable, for the program's user.
    fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    Process.setProgram("setpriv");
    // setpriv changes the ids and then executes the program in its own place, so Pid() is still
    // the id that owns the windows.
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

bool DesktopProgramTest::IsMain(const DesktopWindow& w) const {
  // A modal box may carry the main window's title, so the title alone does not decide.
  return !w.Modal && w.Title == Title_;
}

bool DesktopProgramTest::WaitFor(
    const std::function<bool(const std::vector<DesktopWindow>&)>& pred) {
  return Desktop.WaitForWindows(Pid(), pred);
}

DesktopWindow DesktopProgramTest::Main() {
  for (const DesktopWindow& w : Desktop.Windows(Pid()))
    if (IsMain(w)) return w;
  // Without a main window the caller gets a default-constructed value, not an error.
  return {};
}

std::optional<DesktopWindow> DesktopProgramTest::Box() {
  for (const DesktopWindow& w : Desktop.Windows(Pid()))
    if (IsBox(w)) return w;
  return std::nullopt;
}

bool DesktopProgramTest::WaitForBox() {
  return WaitFor(
      [](const auto& windows) { return std::any_of(windows.begin(), windows.end(), IsBox); });
}

bool DesktopProgramTest::WaitForNoBox() {
  return WaitFor(
      [](const auto& windows) { return std::none_of(windows.begin(), windows.end(), IsBox); });
}

bool DesktopProgramTest::WaitForExit() {
  // The result is ignored because waitForFinished also returns false for a process that had
  // already ended; the state tells the two cases apart.
  Process.waitForFinished(kDesktopPatienceMs);
  return Process.state() == QProcess::NotRunning;
}

void DesktopProgramTest::CloseAndExit(const DesktopWindow& main) {
  Desktop.Close(main);
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(Process.exitCode(), 0) << Stderr();
}

void DesktopProgramTest::StopWith(int signal) {
  ::kill(Pid(), signal);
  ASSERT_TRUE(WaitForExit());
  // NormalExit rules out death by the signal itself: the program has to catch it and leave on its
  // own.
  EXPECT_EQ(Process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Process.exitCode(), 0);
}

void DesktopProgramTest::ExpectOpensOnTheScreen(
    const std::vector<std::string>& iniTexts,
    const std::function<void(const std::string&)>& writeIni,
    const std::function<QPoint()>& storedPosition) {
  for (const std::string& text : iniTexts) {
    SCOPED_TRACE(text);
    writeIni(text);
    Start();
    const QRect frame = Main().Frame;
    EXPECT_TRUE(Desktop.Screen().contains(frame)) << testing::PrintToString(frame);
    // A fatal assertion inside a helper only returns from that helper; this wrapper ends the loop
    // here as well.
    ASSERT_NO_FATAL_FAILURE(CloseAndExit(Main()));
    EXPECT_EQ(storedPosition(), frame.topLeft());
    // writeIni is not called again, so this run starts from what the first one stored.
    Start();
    EXPECT_EQ(Main().Frame.topLeft(), frame.topLeft()) << "where the last run left it";
    ASSERT_NO_FATAL_FAILURE(CloseAndExit(Main()));
  }
}
