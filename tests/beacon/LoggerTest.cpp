/*
 * Checks the debug log on real files: the column layout of a record, the move of a full debug.log
 * to a numbered file, the deletion of old numbered files and the errors raised when a line cannot
 * be written. The fixture joins a fake clock, stopped at a known second, to a temporary directory,
 * so whole lines and exact byte counts can be compared. Records go in through LogDebug and the
 * directory is read back; the unreachable paths are given to AppendLine directly. Rotation depends
 * on the file's size once a record is in it, so a tiny MaxSize makes a single record enough to
 * trigger it.
 */
#include "beacon/mainport/Logger.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace interfaces;
using namespace common;
using namespace posicast;

namespace fs = std::filesystem;

namespace {

// 23:59:59 on 31 January 2024.
LocalTime Jan31LastSecond() {
  return LocalTimeOf({2024, 1, 31, 23, 59, 59, 0});
}

// Splits on CR LF only, so a stray lone CR or LF stays inside a line and shows up in the
// comparison. An empty file gives no lines and passes the check at the end.
std::vector<std::string> LogLines(const fs::path& path) {
  std::vector<std::string> lines;
  const std::string text = ReadFileText(path);
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// A directory in which nothing can be created, whoever runs the test.
fs::path UnwritableDir(const TempDir& temp) {
  if (geteuid() == 0) return "/sys";  // root ignores permission bits
  const fs::path dir = temp / "locked";
  fs::create_directory(dir);
  // Without the write bit no entry can be added, while the execute bit still lets a path through
  // the directory be looked up.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  return dir;
}

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    // Log was already built from Clock when this runs, so the stamps the tests expect show that
    // the time is asked for at logging, not at construction.
    Clock.SetNow(Jan31LastSecond());
    Log.SetLogDir(Dir.Path().string());
  }
  fs::path LogPath() const { return Dir / "debug.log"; }

  TempDir Dir;
  // Must stay declared before Log, whose initializer uses it.
  FakeClock Clock;
  Logger Log{Clock};
};

}  // namespace

TEST(LoggerTextTest, PadTextCutsOrFills) {
  EXPECT_EQ(PadText("abc", 5), "abc  ");
  EXPECT_EQ(PadText("abcdef", 3), "abc");
  EXPECT_EQ(PadText("abc", 3), "abc");
  EXPECT_EQ(PadText("", 2), "  ");
}

TEST(LoggerTextTest, TimeStampHasFourteenDigits) {
  EXPECT_EQ(TimeStampText(Jan31LastSecond()), "20240131235959");
  EXPECT_EQ(TimeStampText(LocalTimeOf({2023, 3, 5, 7, 8, 9, 0})), "20230305070809");
}

// Nothing is logged here, so the test leaves no debug.log in the directory it is run from.
TEST(LoggerTextTest, NewLoggerWritesBesideTheWorkingDirectory) {
  const Logger log;
  EXPECT_EQ(log.MaxSize, 1048576);
  EXPECT_EQ(log.DebugPath(), "./debug.log");
}

TEST_F(LoggerTest, RecordsKeepTheirColumns) {
  struct Case {
    std::string source, kind, text;
    std::vector<std::string> lines;
  };
  const std::string head = "20240131235959|";
  // The blanks cover the first line's columns: 14 digits, a bar, 20 for the source, a bar and 10
  // for the kind make 46.
  const std::string cont = std::string(46, ' ') + "|";
  // CR, LF and CR LF all end a line. Empty lines are dropped, except that a record keeps its first
  // line even with no text, as that line carries the columns. A NUL ends the text; the explicit
  // length 12 is what gets it into the string.
  const std::vector<Case> cases = {
      {"Application", "StartUp", "Ready", {head + "Application         |StartUp   |Ready"}},
      {"Application", "StartUp", "", {head + "Application         |StartUp   |"}},
      {"Application", "StartUp", "\r\n", {head + "Application         |StartUp   |"}},
      {"12345678901234567890", "Disconnect", "x", {head + "12345678901234567890|Disconnect|x"}},
      {"1234567890123456789012345",
       "Kind-too-long",
       "x",
       {head + "12345678901234567890|Kind-too-l|x"}},
      {"S",
       "K",
       "one\r\n\r\nthree",
       {head + "S                   |K         |one", cont + "three"}},
      {"S",
       "K",
       "\nsecond\rthird\r\n",
       {head + "S                   |K         |", cont + "second", cont + "third"}},
      {"S",
       "K",
       std::string("before\0after", 12),
       {head + "S                   |K         |before"}},
      {"ReceiveData",
       "Debug",
       "$GPGGA,1*47\r",
       {head + "ReceiveData         |Debug     |$GPGGA,1*47"}},
  };
  for (const Case& c : cases) {
    // LogDebug appends, so without this a case would also read the lines of the one before.
    fs::remove(LogPath());
    Log.LogDebug(c.source, c.kind, c.text);
    EXPECT_EQ(LogLines(LogPath()), c.lines) << "text: " << c.text;
  }
}

TEST_F(LoggerTest, SetLogDirCreatesMissingParents) {
  const fs::path deep = Dir / "a" / "b" / "c";
  Log.SetLogDir(deep.string());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(Log.DebugPath(), deep.string() + "/debug.log");
  // The directory exists by now, which is no error, and the trailing slash must not be doubled in
  // the path.
  Log.SetLogDir(deep.string() + "/");
  EXPECT_EQ(Log.DebugPath(), deep.string() + "/debug.log");
  Log.LogDebug("S", "K", "T");
  EXPECT_TRUE(fs::exists(deep / "debug.log"));
}

TEST_F(LoggerTest, RotatesOnlyPastMaxSize) {
  // One record line here is 48 + text + CR LF bytes.
  const std::string head = "20240131235959|S                   |K         |";
  // Leaves room for the record "y": 47 bytes of head, one of text and two of CR LF. For 1048576 it
  // writes 1048526 bytes, and the record adds the last 50.
  const auto fillTo = [&](std::size_t size) {
    WriteFileText(LogPath(), std::string(size - (head.size() + 3), 'x'));
  };
  fillTo(1048576);
  Log.LogDebug("S", "K", "y");
  EXPECT_EQ(fs::file_size(LogPath()), 1048576u) << "exactly MaxSize stays";
  EXPECT_FALSE(fs::exists(Dir / "debug00.log"));

  fillTo(1048577);
  Log.LogDebug("S", "K", "y");
  // The file is moved away right after the record that overfills it; a new debug.log appears only
  // with the next record.
  EXPECT_FALSE(fs::exists(LogPath()));
  ASSERT_TRUE(fs::exists(Dir / "debug00.log"));
  EXPECT_EQ(fs::file_size(Dir / "debug00.log"), 1048577u) << "the record ends the old file";

  Log.LogDebug("S", "K", "next");
  EXPECT_EQ(LogLines(LogPath()), std::vector<std::string>{head + "next"});
}

TEST_F(LoggerTest, RecordIsNeverSplitAcrossFiles) {
  Log.MaxSize = 100;
  // The lines take 54, 55 and 54 bytes, so the limit of 100 is passed at the second. The third
  // must still go into the same file.
  Log.LogDebug("S", "K", "first\nsecond\nthird");
  ASSERT_TRUE(fs::exists(Dir / "debug00.log"));
  EXPECT_EQ(LogLines(Dir / "debug00.log").size(), 3u);
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(LoggerTest, RotationTakesTheFirstFreeNumber) {
  Log.MaxSize = 10;
  WriteFileText(Dir / "debug00.log", "old");
  WriteFileText(Dir / "debug02.log", "old");
  Log.LogDebug("S", "K", "gap");
  EXPECT_TRUE(fs::exists(Dir / "debug01.log"));
  EXPECT_EQ(ReadFileText(Dir / "debug00.log"), "old");

  // Takes every two-digit number, so the next one has to grow to three digits.
  for (int n = 0; n < 100; ++n) {
    const std::string name = n < 10 ? "debug0" + std::to_string(n) : "debug" + std::to_string(n);
    WriteFileText(Dir / (name + ".log"), "old");
  }
  Log.LogDebug("S", "K", "hundred");
  ASSERT_TRUE(fs::exists(Dir / "debug100.log"));
  EXPECT_NE(ReadFileText(Dir / "debug100.log").find("hundred"), std::string::npos);
}

TEST_F(LoggerTest, KeepRotatedLeavesOnlyTheNewestFiles) {
  for (const int keep : {3, 1, 0}) {
    TempDir dir;
    Logger log(Clock);
    log.SetLogDir(dir.Path().string());
    log.MaxSize = 10;  // every record rotates
    log.KeepRotated = keep;
    // Not rotated files of this log: never deleted.
    for (const char* other : {"debug.txt", "debug1.log", "debugxx.log", "other00.log"})
      WriteFileText(dir / other, "other");
    for (int n = 1; n <= 10; ++n) {
      log.LogDebug("S", "K", "record " + std::to_string(n));
      // Files written within one tick of the file system's clock would share a time.
      usleep(25000);
    }
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
      const std::string text = ReadFileText(entry.path());
      if (text.find("record ") != std::string::npos)
        kept.push_back(text.substr(text.find("record ")));
    }
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> newest;
    // With keep 3 this expects records 8, 9 and 10; with keep 0 it expects none, so even the file
    // just rotated is deleted.
    for (int n = 11 - keep; n <= 10; ++n) newest.push_back("record " + std::to_string(n) + "\r\n");
    // Both lists are sorted as text, where "record 10" comes before "record 8".
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(kept, newest) << "keep " << keep;
    for (const char* other : {"debug.txt", "debug1.log", "debugxx.log", "other00.log"})
      EXPECT_TRUE(fs::exists(dir / other)) << other;
  }
}

TEST_F(LoggerTest, KeepRotatedDeletesFilesOfEarlierRunsFirst) {
  Log.MaxSize = 10;
  Log.KeepRotated = 2;
  const auto lastWeek = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  for (const char* name : {"debug00.log", "debug01.log", "debug07.log"}) {
    WriteFileText(Dir / name, "earlier run");
    fs::last_write_time(Dir / name, lastWeek);
  }
  // The oldest by time, not by number.
  fs::last_write_time(Dir / "debug07.log", lastWeek - std::chrono::hours(1));
  // The new file takes number 02 because 00 and 01 are still there: the number is chosen before
  // anything is deleted. Of the four files two must go, first 07 as the oldest, then 00, which has
  // the same time as 01 but the lower number.
  Log.LogDebug("S", "K", "now");
  EXPECT_FALSE(fs::exists(Dir / "debug07.log"));
  EXPECT_FALSE(fs::exists(Dir / "debug00.log"));
  EXPECT_EQ(ReadFileText(Dir / "debug01.log"), "earlier run");
  EXPECT_NE(ReadFileText(Dir / "debug02.log").find("now"), std::string::npos);
}

// Every way the log can be out of reach is an error with the system's
// reason, never a record lost in silence.
TEST_F(LoggerTest, LogThatCannotBeOpenedOrCreatedRaisesWithTheSystemError) {
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // the log's path
    int error;                          // 0: any
    const char* step;
  };
  // "Cannot open" is expected where something already has the log's name, "Cannot create" where
  // nothing does. The last case accepts any error code, since the reason depends on which
  // directory UnwritableDir returns.
  const std::vector<Case> cases = {
      {"something under the log's name that takes no appending",
       [&] {
         fs::create_directory(Dir / "a");
         fs::create_directory(Dir / "a" / "debug.log");
         return Dir / "a" / "debug.log";
       },
       EISDIR, "Cannot open"},
      {"a directory that is gone", [&] { return Dir / "gone" / "debug.log"; }, ENOENT,
       "Cannot create"},
      {"a directory where nothing can be created", [&] { return UnwritableDir(Dir) / "debug.log"; },
       0, "Cannot create"},
  };
  for (const Case& c : cases) {
    const fs::path path = c.prepare();
    try {
      AppendLine(path.string(), "x");
      ADD_FAILURE() << c.name << ": no error raised";
    } catch (const LogWriteError& e) {
      EXPECT_TRUE(c.error == 0 ? e.ErrorCode != 0 : e.ErrorCode == c.error)
          << c.name << ": " << e.what();
      // Finding the text at position 0 means the message starts with it; the system's wording
      // after the colon is not compared.
      EXPECT_EQ(std::string(e.what()).rfind(c.step + std::string(" ") + path.string() + ": ", 0),
                0u)
          << c.name << ": " << e.what();
    }
  }
}

TEST_F(LoggerTest, WriteFailureRaisesAndSkipsTheRestOfTheRecord) {
  // /dev/full accepts the open and fails the write with "no space".
  fs::create_symlink("/dev/full", LogPath());
  try {
    // The log is opened through the link, so the error comes from writing and not from a missing
    // or locked path.
    Log.LogDebug("S", "K", "one\ntwo");
    FAIL() << "no error raised";
  } catch (const LogWriteError& e) {
    EXPECT_EQ(e.ErrorCode, ENOSPC) << e.what();
  }
}
