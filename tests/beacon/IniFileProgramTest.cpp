// The beacon as a process, run as the user nobody, with a posicast.ini it
// cannot read: it starts all the same, says so on standard error, and
// leaves the file as it was when SIGTERM ends it.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

const std::string kSettings = "[gpsd]\nrawmode=yes\n[windows]\nMainX=5\n";

struct FileState {
  fs::file_type Type = fs::file_type::none;
  mode_t Mode = 0;
  uid_t Owner = 0;
  std::string Text;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  FileState state{fs::symlink_status(path).type(), st.st_mode & 07777, st.st_uid, ""};
  if (S_ISREG(st.st_mode)) state.Text = ReadFileText(path);
  return state;
}

TEST(IniFileProgramTest, UnreadableIniIsReportedAndNeverWritten) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root to run the beacon as another user";
  const struct {
    const char* what;
    const char* binary;
    bool window;
    bool fifo;
    const char* reason;
  } cases[] = {
      {"window, file without permissions", POSICAST_BINARY, true, false, "Permission denied"},
      {"window, FIFO", POSICAST_BINARY, true, true, "not a regular file"},
      {"headless, file without permissions", POSICAST_HEADLESS_BINARY, false, false,
       "Permission denied"},
      {"headless, FIFO", POSICAST_HEADLESS_BINARY, false, true, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chown(dir.Path().c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const fs::path binary = dir / fs::path(c.binary).filename().string();
    fs::copy_file(c.binary, binary);
    const fs::path ini = dir / "posicast.ini";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0);
    } else {
      WriteFileText(ini, kSettings);
      ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    }
    ASSERT_EQ(chown(ini.c_str(), kNobody, kNogroup), 0);
    const FileState before = StateOf(ini);

    QProcess beacon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (c.window) {
      // A display is named, so the window is made; Qt draws it off-screen.
      environment.insert("DISPLAY", ":99");
      environment.insert("QT_QPA_PLATFORM", "offscreen");
    }
    beacon.setProcessEnvironment(environment);
    beacon.setChildProcessModifier([] {
      // Without settings the beacon listens on 2947: in a network of its
      // own where the system allows one, so that the port is free and no
      // one else's. A port in use would open an error box.
      unshare(CLONE_NEWNET);
      if (!BecomeNobody()) _exit(99);
    });
    beacon.setWorkingDirectory("/");
    // -d: the first debug record is written right after the INI file is
    // read. The window takes stop signals once its event loop runs, which
    // the first status line (after 2 s) shows.
    beacon.start(QString::fromStdString(binary.string()), {"-d"});
    ASSERT_TRUE(beacon.waitForStarted(5000));
    const std::string running = c.window ? "|SendData" : "|StartUp   |Ready";
    const bool started = WaitUntil(
        [&] { return ReadFileText(dir / "debug.log").find(running) != std::string::npos; }, 10000);
    beacon.terminate();
    if (!beacon.waitForFinished(5000)) beacon.kill();
    beacon.waitForFinished(5000);
    const std::string err = beacon.readAllStandardError().toStdString();
    EXPECT_TRUE(started) << err;
    EXPECT_EQ(beacon.exitStatus(), QProcess::NormalExit) << err;

    const std::string unreadable =
        "Posicast: Unable to read " + ini.string() + " (" + c.reason + ")";
    EXPECT_NE(err.find(unreadable + ": the defaults are used and the file is left as it is.\n"),
              std::string::npos)
        << err;
    if (c.window) {
      EXPECT_NE(err.find(unreadable + ": the window position is not stored.\n"), std::string::npos)
          << err;
    }
    EXPECT_TRUE(StateOf(ini) == before) << "the file was changed";
    // The executable, the INI file and the debug log: nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
  }
}

}  // namespace
