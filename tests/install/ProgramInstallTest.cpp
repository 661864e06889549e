// The built programs as a user meets them: --help and --version before
// anything starts, and the places an installed program reads its INI file
// from and writes its debug log to.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exit stays -1 when the program timed out or crashed. After a timeout both texts are empty as
// well.
struct ProgramRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Drops the variables that could redirect the INI file or the log, so the settings of whoever runs
// the tests have no say. Each test puts back the ones it is about.
QProcessEnvironment CleanEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "LOGS_DIRECTORY"}) env.remove(name);
  return env;
}

// ASSERT_TRUE returns from this function only, and needs it to be void; after a failed start the
// caller carries on.
void Start(QProcess& process, const fs::path& program, const QStringList& args,
           const QProcessEnvironment& env) {
  process.setProgram(QString::fromStdString(program.string()));
  process.setArguments(args);
  process.setProcessEnvironment(env);
  // Away from the program's own directory, so a file expected beside the executable cannot turn up
  // merely because it is the current directory.
  process.setWorkingDirectory("/");
  process.start();
  ASSERT_TRUE(process.waitForStarted(5000)) << program;
}

ProgramRun RunToEnd(const fs::path& program, const QStringList& args,
                    const QProcessEnvironment& env = CleanEnvironment()) {
  QProcess process;
  Start(process, program, args, env);
  ProgramRun run;
  if (!process.waitForFinished(10000)) {
    process.kill();
    // Collects the killed process, so that the QProcess destructor does not find it still running.
    process.waitForFinished(5000);
    return run;
  }
  // exitCode means something only after a normal exit; a crash becomes -1, which no expected
  // status equals.
  run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.Out = process.readAllStandardOutput().toStdString();
  run.Err = process.readAllStandardError().toStdString();
  return run;
}

// The path after "INI file" in the help text.
std::string IniFileOf(const std::string& help) {
  const std::string label = "  INI file   ";
  const auto at = help.find(label);
  // Returns the whole help text inside the message, so the failed comparison shows what the
  // program printed.
  if (at == std::string::npos) return "(none in: " + help + ")";
  const auto start = at + label.size();
  // Without a newline, find gives npos and the length is huge; substr then cuts at the end of the
  // text.
  return help.substr(start, help.find('\n', start) - start);
}

// A copy of a built program at `dir`/name, as an installation would put it.
fs::path InstallCopy(const fs::path& built, const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path copy = dir / built.filename();
  // copy_file fails if the target exists, so a test can install a given program only once in the
  // same directory.
  fs::copy_file(built, copy);
  return copy;
}

// Name is what the program must call itself in its version, usage and error texts. TakesConfig
// says whether --config is checked.
struct TestedProgram {
  const char* Name;
  fs::path Path;
  bool TakesConfig;
};

const TestedProgram kPrograms[] = {
    {"posicast", POSICAST_BIN, true},
    {"posicast-headless", POSICAST_HEADLESS_BIN, true},
    {"posiview", POSIVIEW_BIN, true},
    {"nmea-replay", NMEA_REPLAY_BIN, false},
};

TEST(ProgramInstallCommandLineTest, HelpAndVersionAnswerBeforeAnythingStarts) {
  // A display that does not exist: a program that started its window would fail.
  QProcessEnvironment env = CleanEnvironment();
  env.insert("DISPLAY", ":99");
  // A platform such as "offscreen" set here would let a window open without a display and hide the
  // failure this test looks for.
  env.remove("QT_QPA_PLATFORM");
  for (const TestedProgram& p : kPrograms) {
    const ProgramRun version = RunToEnd(p.Path, {"--version"}, env);
    EXPECT_EQ(version.Exit, 0) << p.Name;
    EXPECT_EQ(version.Out, std::string(p.Name) + " (Posicast) " POSICAST_VERSION "\n");
    EXPECT_EQ(version.Err, "") << p.Name;

    const ProgramRun help = RunToEnd(p.Path, {"--help"}, env);
    EXPECT_EQ(help.Exit, 0) << p.Name;
    EXPECT_TRUE(help.Out.starts_with("Usage: " + std::string(p.Name) + " ")) << help.Out;
    for (const char* option : {"--help", "--version"})
      EXPECT_NE(help.Out.find(option), std::string::npos) << p.Name << " " << option;
    if (p.TakesConfig) {
      EXPECT_NE(help.Out.find("-c, --config FILE"), std::string::npos) << p.Name;
    }
    EXPECT_EQ(help.Err, "") << p.Name;
  }
}

TEST(ProgramInstallCommandLineTest, UnknownOptionsEndWithAOneLineHint) {
  for (const TestedProgram& p : kPrograms) {
    // The second list puts --help after the unknown option: the error must win, with no help on
    // standard output.
    std::vector<QStringList> faults = {{"--frobnicate"}, {"--frobnicate", "--help"}};
    // --config without its file name is an error too.
    if (p.TakesConfig) faults.push_back({"--config"});
    for (const QStringList& args : faults) {
      const ProgramRun run = RunToEnd(p.Path, args);
      const std::string shown = std::string(p.Name) + " " + args.join(' ').toStdString();
      EXPECT_EQ(run.Exit, 2) << shown;
      EXPECT_EQ(run.Out, "") << shown;
      EXPECT_TRUE(run.Err.starts_with(std::string(p.Name) + ": ")) << shown << ": " << run.Err;
      EXPECT_TRUE(run.Err.ends_with(" (try '" + std::string(p.Name) + " --help')\n"))
          << shown << ": " << run.Err;
      // The first newline is the last character, so there is exactly one line. With no output at
      // all both sides are npos and this passes; the two checks before it catch that case.
      EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << shown << ": " << run.Err;
    }
  }
}

// Where each program looks for its INI file: beside a writable executable
// as it always did; once installed, the user's or the system's place.
TEST(ProgramInstallCommandLineTest, IniFileDependsOnWhereTheProgramLives) {
  const bool root = ::getuid() == 0;
  TempDir dir;
  QProcessEnvironment env = CleanEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "cfg").string()));
  // Read-only for everyone, but root may write anywhere.
  const fs::path sealed = dir / "opt/posicast";
  // Copied in before the directory loses its write permission, which an ordinary user would need
  // for the copy.
  const fs::path sealedBeacon = InstallCopy(POSICAST_HEADLESS_BIN, sealed);
  // The directories above must be open to others, or the run as nobody could not reach the
  // program.
  for (const fs::path& path : {dir.Path(), dir / "opt"}) fs::permissions(path, fs::perms(0755));
  fs::permissions(sealed, fs::perms(0555));
  struct Case {
    const char* Name;
    fs::path Program;
    std::string IniFile;
    // Set only when the tests run as root, whose writes the 0555 directory does not stop. An
    // ordinary user runs the program directly.
    bool AsNobody = false;
  };
  // The copies in usr/bin lie in a directory the test can write to, yet expect the installed
  // places: being writable is not enough to count as "beside itself". The service expects /etc
  // even though XDG_CONFIG_HOME is set.
  std::vector<Case> cases = {
      {"beacon beside itself", InstallCopy(POSICAST_BIN, dir / "app"),
       (dir / "app/posicast.ini").string()},
      {"installed beacon", InstallCopy(POSICAST_BIN, dir / "usr/bin"),
       (dir / "cfg/posicast/posicast.ini").string()},
      {"installed service", InstallCopy(POSICAST_HEADLESS_BIN, dir / "usr/bin"),
       "/etc/posicast/posicast.ini"},
      {"service in a directory its user may not write", sealedBeacon, "/etc/posicast/posicast.ini",
       root},
      {"display beside itself", InstallCopy(POSIVIEW_BIN, dir / "app"), "monitor.ini"},
      {"installed display", InstallCopy(POSIVIEW_BIN, dir / "usr/bin"),
       (dir / "cfg/posicast/monitor.ini").string()},
  };
  // The same sealed copy, run with root's rights, finds its directory writable and so names the
  // INI file beside itself.
  if (root)
    cases.push_back({"service run by root", sealedBeacon, (sealed / "posicast.ini").string()});
  for (const Case& c : cases) {
    // setpriv gives up root's user, group and extra groups, then runs the program with the same
    // environment.
    const ProgramRun run = c.AsNobody
                               ? RunToEnd("/usr/bin/setpriv",
                                          {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                           QString::fromStdString(c.Program.string()), "--help"},
                                          env)
                               : RunToEnd(c.Program, {"--help"}, env);
    EXPECT_EQ(run.Exit, 0) << c.Name << ": " << run.Err;
    EXPECT_EQ(IniFileOf(run.Out), c.IniFile) << c.Name;
  }
  // --help makes nothing: the user's directory comes when the program runs.
  EXPECT_FALSE(fs::exists(dir / "cfg"));
}

// Gives each test a pseudo-terminal and a free TCP port, which BeaconIni writes into the INI file.
// An answer on that port therefore shows that the beacon read the file the test wrote.
class ProgramInstallBeaconTest : public ::testing::Test {
 protected:
  // Serves one greeting to a client, then ends on SIGTERM with status 0.
  void ServeAndTerminate(const fs::path& program, const QStringList& args,
                         const QProcessEnvironment& env) {
    QProcess process;
    Start(process, program, args, env);
    TestClient client;
    // The beacon needs time to listen, so connecting is tried again for up to 10 s, each try
    // waiting up to 500 ms for two lines.
    ASSERT_TRUE(
        WaitUntil([&] { return client.Connect(Port) && client.WaitForLines(2, 500); }, 10000))
        << process.readAllStandardError().toStdString();
    EXPECT_EQ(client.Lines().front(), "101 Posicast " POSICAST_VERSION "   ready.");
    // On Unix terminate sends SIGTERM; the beacon has to end by itself within 5 s.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }

  std::string BeaconIni() const {
    return "[gpsd]\nportname=" + Pty.SlavePath() + "\nipport=" + std::to_string(Port) + "\n";
  }

  static void ExpectStartRecord(const fs::path& log) {
    // The search starts at the first bar, so what stands before it on the line is not checked. The
    // record must end in CR LF.
    EXPECT_NE(ReadFileText(log).find("|Application         |StartUp   |Ready\r\n"),
              std::string::npos)
        << log;
  }

  TempDir Dir;
  PseudoTerminal Pty;
  std::uint16_t Port = FreeTcpPort();
  QProcessEnvironment Env = CleanEnvironment();
};

TEST_F(ProgramInstallBeaconTest, DesktopBeaconUsesTheUsersXdgDirectories) {
  const fs::path program = InstallCopy(POSICAST_BIN, Dir / "usr/bin");
  fs::create_directories(Dir / "cfg/posicast");
  WriteFileText(Dir / "cfg/posicast/posicast.ini", BeaconIni());
  Env.insert("XDG_CONFIG_HOME", QString::fromStdString((Dir / "cfg").string()));
  // The test creates the config directory but not this one: the beacon has to make state/posicast
  // for its log.
  Env.insert("XDG_STATE_HOME", QString::fromStdString((Dir / "state").string()));
  ServeAndTerminate(program, {"-d", "--headless"}, Env);
  ExpectStartRecord(Dir / "state/posicast/debug.log");
  // This directory is writable, so a log beside the program would have been possible and must be
  // seen to be absent.
  EXPECT_FALSE(fs::exists(Dir / "usr/bin/debug.log"));
}

TEST_F(ProgramInstallBeaconTest, ServiceReadsTheNamedFileAndLogsWhereSystemdSays) {
  const fs::path program = InstallCopy(POSICAST_HEADLESS_BIN, Dir / "usr/bin");
  WriteFileText(Dir / "beacon.ini", BeaconIni());
  // systemd creates the log directory before it starts a service, and so does the test. The log
  // goes straight into it, with no further subdirectory.
  fs::create_directories(Dir / "log/posicast");
  Env.insert("LOGS_DIRECTORY", QString::fromStdString((Dir / "log/posicast").string()));
  ServeAndTerminate(program,
                    {"-d", "--config", QString::fromStdString((Dir / "beacon.ini").string())}, Env);
  ExpectStartRecord(Dir / "log/posicast/debug.log");
  EXPECT_FALSE(fs::exists(Dir / "usr/bin/debug.log"));
}

// The display connects to the beacon that its XDG monitor.ini, or the file
// named with --config, names.
TEST(ProgramInstallDisplayTest, ConnectsWhereItsIniFileSays) {
  TempDir dir;
  const fs::path program = InstallCopy(POSIVIEW_BIN, dir / "usr/bin");
  struct Case {
    const char* Name;
    fs::path IniFile;
    QStringList Args;
  };
  // The named file lies outside the XDG directory, so only --config can lead the display to it.
  const Case cases[] = {
      {"XDG", dir / "cfg/posicast/monitor.ini", {}},
      {"named",
       dir / "elsewhere.ini",
       {"--config", QString::fromStdString((dir / "elsewhere.ini").string())}},
  };
  for (const Case& c : cases) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one; getsockname reads it
    // back for the INI file.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    // Listening before the display starts lets the kernel complete the connection from its
    // backlog, with no accept needed.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    fs::create_directories(c.IniFile.parent_path());
    WriteFileText(c.IniFile, "[monitor]\nusegps_addr=127.0.0.1\nusegps_port=" +
                                 std::to_string(ntohs(address.sin_port)) + "\n");
    QProcessEnvironment env = CleanEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "cfg").string()));
    // Lets the display open its window on a machine without a screen.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    Start(process, program, c.Args, env);
    pollfd p{listener, POLLIN, 0};
    // A listening socket becomes readable once a connection waits. The poll itself does not block;
    // WaitUntil sets the limit of 10 s.
    EXPECT_TRUE(WaitUntil([&] { return ::poll(&p, 1, 0) > 0; }, 10000))
        << c.Name << ": " << process.readAllStandardError().toStdString();
    // The display would run on, so it is ended by force; its exit status is not checked.
    process.kill();
    process.waitForFinished(5000);
    ::close(listener);
    // Without this the XDG file would still be there in the second case, and --config would no
    // longer be the only file to find.
    fs::remove(c.IniFile);
  }
}

}  // namespace
