/*
 * Checks IniFile on real files in a temporary directory: how text is read, how writing one key
 * changes the file, and what happens with links, odd file types and permissions. A read falls back
 * to the given default and leaves its reason in ReadError, while a failed write throws
 * IniFileError. Many of the later tests go through ReadThenWrite, which folds both outcomes into
 * one string. Several then count directory entries, because a temporary file left behind would
 * show up as an extra one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/IniFile.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

namespace fs = std::filesystem;

using namespace common;

namespace {

class IniFileTest : public testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so dir must stay declared before it. Nothing exists at this path until a test
  // writes it.
  std::filesystem::path path = dir / "test.ini";
};

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  const IniFile ini(path.string());
  EXPECT_EQ(ini.ReadString("gpsd", "rawmode", "no"), "no");
  EXPECT_EQ(ini.ReadInteger("gpsd", "comport", 1), 1);
  // Opening and reading must not create the file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IniFileTest, ReadsWithWindowsProfileRules) {
  WriteFileText(path,
                "; a comment\r\n"
                "[GPSD]\r\n"
                "  ComPort = 12  \r\n"
                "baudrate=0x2580\r\n"
                "rawmode= yes\r\n"
                "bad=12a\r\n"
                "empty=\r\n"
                "[windows]\r\n"
                "MainX=-5\r\n");
  // Section and key names match in any case, and blanks around keys and values are dropped.
  // Integers may be hexadecimal, so 0x2580 gives 9600. A number with trailing letters is refused
  // as a whole: 12a gives the default 7, not 12.
  const IniFile ini(path.string());
  EXPECT_EQ(ini.ReadInteger("gpsd", "comport", 1), 12);
  EXPECT_EQ(ini.ReadInteger("gpsd", "baudrate", 4800), 9600);
  EXPECT_EQ(ini.ReadString("gpsd", "rawmode", "no"), "yes");
  EXPECT_EQ(ini.ReadInteger("gpsd", "bad", 7), 7);
  // An empty value is present, so as a string it beats the default "def"; as an integer it has no
  // number to offer and gives the default 3.
  EXPECT_EQ(ini.ReadString("gpsd", "empty", "def"), "");
  EXPECT_EQ(ini.ReadInteger("gpsd", "empty", 3), 3);
  EXPECT_EQ(ini.ReadInteger("Windows", "mainx", 0), -5);
  // A key of another section is not found.
  EXPECT_EQ(ini.ReadInteger("windows", "comport", 1), 1);
}

TEST_F(IniFileTest, ValuesLoseOnePairOfEnclosingQuotes) {
  WriteFileText(path,
                "[gpsd]\n"
                "ipport=\"36551\"\n"
                "rawmode='yes'\n"
                "spaced = \" a b \" \n"
                "twice=\"\"x\"\"\n"
                "mixed=\"x'\n"
                "lone=\"\n"
                "empty=''\n"
                "inside=a\"b\"\n"
                "outer=\"a\"b\"\n");
  const IniFile ini(path.string());
  // Blanks outside the quotes go first, then one matching outer pair; blanks inside stay. Two
  // pairs lose one, and a mismatched pair or a lone quote is left as it is.
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"ipport", "36551"}, {"rawmode", "yes"},   {"spaced", " a b "},
      {"twice", "\"x\""},  {"mixed", "\"x'"},    {"lone", "\""},
      {"empty", ""},       {"inside", "a\"b\""}, {"outer", "a\"b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString("gpsd", c.key, "-"), c.value) << c.key;
  EXPECT_EQ(ini.ReadInteger("gpsd", "ipport", 0), 36551);
}

// A path or host name with a NUL would be cut where it is handed on.
TEST_F(IniFileTest, ValueWithANulByteReadsAsTheDefault) {
  // The length is given because a string built from the bare literal would end at the first NUL.
  // It must be changed along with the text: 47 counts both NULs and the last newline.
  WriteFileText(path, std::string("[gpsd]\nportname=/dev/ttyUSB0\0junk\nipport=2947\0\n", 47));
  const IniFile ini(path.string());
  EXPECT_EQ(ini.ReadString("gpsd", "portname", "none"), "none");
  // Digits before the NUL do not rescue the value: 2947 is not returned.
  EXPECT_EQ(ini.ReadInteger("gpsd", "ipport", 3), 3);
}

TEST_F(IniFileTest, ByteOrderMarkDoesNotHideTheFirstSection) {
  const std::string bom = "\xEF\xBB\xBF";
  WriteFileText(path, bom + "[gpsd]\r\nipport=3000\r\n");
  IniFile ini(path.string());
  EXPECT_EQ(ini.ReadString("gpsd", "ipport", ""), "3000");
  // The section is found for writing too, and the mark stays.
  ini.WriteInteger("GPSD", "comport", 2);
  EXPECT_EQ(ReadFileText(path), bom + "[gpsd]\r\nipport=3000\r\ncomport=2\r\n");
}

TEST_F(IniFileTest, WriteChangesOnlyItsLine) {
  const std::string before =
      "; keep me\n"
      "[gpsd]\n"
      "comport=3\n"
      "\n"
      "[windows]\n"
      "MainX=1\n"
      "Other=x\n"
      "[tail]\n"
      "k=v\n";
  WriteFileText(path, before);
  IniFile ini(path.string());
  // The key is found in any case, but its line is rewritten with the caller's spelling, so MainX=1
  // becomes mainx=40. MainY is new and goes to the end of its section, before [tail].
  ini.WriteInteger("windows", "mainx", 40);
  ini.WriteInteger("windows", "MainY", -2);
  EXPECT_EQ(ReadFileText(path),
            "; keep me\n"
            "[gpsd]\n"
            "comport=3\n"
            "\n"
            "[windows]\n"
            "mainx=40\n"
            "Other=x\n"
            "MainY=-2\n"
            "[tail]\n"
            "k=v\n");
  // A second object reads the file afresh, so this checks what is on disk and not what the first
  // one remembers.
  EXPECT_EQ(IniFile(path.string()).ReadInteger("windows", "MainX", 0), 40);
}

TEST_F(IniFileTest, WriteCreatesFileAndSectionKeepingCrLf) {
  IniFile fresh(path.string());
  fresh.WriteInteger("windows", "PosiviewX", 10);
  // The section exists by now, so the key joins it without a second header.
  fresh.WriteInteger("windows", "PosiviewY", 20);
  EXPECT_EQ(ReadFileText(path), "[windows]\nPosiviewX=10\nPosiviewY=20\n");

  WriteFileText(path, "[monitor]\r\nusegps_port=2947\r\n");
  IniFile crlf(path.string());
  // The new section follows the line ending already in the file and is set off by a blank line.
  crlf.WriteInteger("windows", "PosiviewX", 1);
  EXPECT_EQ(ReadFileText(path),
            "[monitor]\r\nusegps_port=2947\r\n\r\n[windows]\r\nPosiviewX=1\r\n");
}

TEST_F(IniFileTest, WriteKeepsChangesMadeByOthersMeanwhile) {
  // Made before the file exists, so it has read nothing. The write must start from what is on disk
  // by then; from its own empty copy it would wipe out ipport.
  IniFile ini(path.string());
  WriteFileText(path, "[gpsd]\nipport=3000\n");
  ini.WriteInteger("windows", "MainX", 5);
  EXPECT_EQ(IniFile(path.string()).ReadString("gpsd", "ipport", ""), "3000");
}

TEST_F(IniFileTest, UnwritableFileReportsFullPathAndLeavesNoLitter) {
  // Root ignores permission bits, so make the directory vanish instead.
  const std::filesystem::path gone = dir / "gone" / "monitor.ini";
  IniFile ini(gone.string());
  try {
    ini.WriteInteger("windows", "PosiviewX", 1);
    FAIL() << "no error";
  } catch (const IniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + gone.string());
  }
  // A link to a file in a missing directory reads as empty and cannot be
  // written through.
  fs::create_symlink("gone/test.ini", path);
  IniFile dangling(path.string());
  // A missing target is treated like a missing file, which is no read error; the trouble shows
  // when writing.
  EXPECT_EQ(dangling.ReadError(), "");
  EXPECT_THROW(dangling.WriteInteger("windows", "X", 1), IniFileError);
  EXPECT_TRUE(fs::is_symlink(path));
  // The one entry is the link itself, so the failed writes left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, RelativeNameIsReportedAsFullPath) {
  const auto cwd = std::filesystem::current_path();
  // The working directory is changed just for the constructor. The full path must be settled
  // there, since FileName is called after the change has been undone.
  std::filesystem::current_path(dir.Path());
  const IniFile ini("monitor.ini");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ini.FileName(), (dir / "monitor.ini").string());
}

// The iterator leaves out . and .. but not hidden names, so a temporary file starting with a dot
// is counted too.
std::size_t Entries(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Follows links and includes the set-id and sticky bits. A result of 0 may mean that stat failed
// as well as a mode of 0.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reads, then writes one key; what happened, as the user would be told.
std::string ReadThenWrite(const fs::path& file) {
  IniFile ini(file.string());
  // A missing file leaves ReadError empty, so creating a new file also gives "read, written". A
  // failed read does not stop the write from being tried.
  std::string result = ini.ReadError().empty() ? "read" : ini.ReadError();
  try {
    ini.WriteInteger("windows", "MainX", 2);
    result += ", written";
  } catch (const IniFileError& e) {
    result += std::string(", ") + e.what();
  }
  return result;
}

// Whatever sits there stays as it was, and a FIFO no one writes to does not
// hold up the reader.
TEST_F(IniFileTest, NoRegularFileIsReportedAndNeverWritten) {
  ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
  fs::create_directory(dir / "dir.ini");
  fs::create_symlink("fifo.ini", dir / "link.ini");
  const struct {
    const char* name;
    const char* reason;
    fs::file_type type;
  } cases[] = {
      {"fifo.ini", "not a regular file", fs::file_type::fifo},
      {"dir.ini", "Is a directory", fs::file_type::directory},
      {"link.ini", "not a regular file", fs::file_type::symlink},
  };
  // The link is judged by the FIFO it leads to, hence the same reason, but messages name the path
  // that was asked for.
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    const std::string name = file.string();
    EXPECT_EQ(IniFile(name).ReadInteger("windows", "MainX", 7), 7) << name;
    EXPECT_EQ(ReadThenWrite(file),
              "Unable to read " + name + " (" + c.reason + "), Unable to write to " + name);
    // symlink_status does not follow links, so a link replaced by a regular file would be noticed.
    EXPECT_EQ(fs::symlink_status(file).type(), c.type) << name;
  }
  // Looked at once more after the link was tried, as a write through link.ini would have landed
  // here.
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.ini"));
  EXPECT_EQ(Entries(dir.Path()), 3u);
}

TEST_F(IniFileTest, WritesThroughSymbolicLinksToTheirTarget) {
  fs::create_directory(dir / "etc");
  fs::create_directory(dir / "app");
  const fs::path target = dir / "etc" / "posicast.ini";
  WriteFileText(target, "[windows]\nMainX=1\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A relative link, reached through an absolute one.
  fs::create_symlink("../etc/posicast.ini", dir / "app" / "posicast.ini");
  fs::create_symlink(dir / "app" / "posicast.ini", path);
  // Two links are followed, path to app/posicast.ini to etc/posicast.ini. The relative one counts
  // from app, where it lies, not from the working directory.
  EXPECT_EQ(ReadThenWrite(path), "read, written");
  EXPECT_EQ(ReadFileText(target), "[windows]\nMainX=2\n");
  EXPECT_EQ(Mode(target), 0640);
  EXPECT_EQ(fs::read_symlink(path), dir / "app" / "posicast.ini");
  EXPECT_EQ(fs::read_symlink(dir / "app" / "posicast.ini"), "../etc/posicast.ini");
  // Looks for leftovers beside the target, in the directory where the file really lies.
  EXPECT_EQ(Entries(dir / "etc"), 1u);

  // A dangling link: its target is created.
  fs::create_symlink("../etc/new.ini", dir / "app" / "new.ini");
  EXPECT_EQ(ReadThenWrite(dir / "app" / "new.ini"), "read, written");
  EXPECT_TRUE(fs::is_symlink(dir / "app" / "new.ini"));
  EXPECT_EQ(ReadFileText(dir / "etc" / "new.ini"), "[windows]\nMainX=2\n");
}

TEST_F(IniFileTest, HardLinksStayJoined) {
  WriteFileText(path, "[windows]\nMainX=1\n");
  fs::create_hard_link(path, dir / "other.ini");
  EXPECT_EQ(ReadThenWrite(path), "read, written");
  // Renaming a new file over path would drop this count to 1 and leave other.ini with MainX=1, so
  // a file with several names must be written in place.
  EXPECT_EQ(fs::hard_link_count(path), 2u);
  EXPECT_EQ(ReadFileText(dir / "other.ini"), "[windows]\nMainX=2\n");
  EXPECT_EQ(Entries(dir.Path()), 2u);
}

TEST_F(IniFileTest, NewFileTakesTheUmaskAndAnOldOneKeepsItsMode) {
  // A new file starts from 0666, and the mask 027 takes that to 0640. The mask holds for the whole
  // process, so it is put back before the checks.
  const mode_t saved = umask(027);
  EXPECT_EQ(ReadThenWrite(path), "read, written");
  umask(saved);
  EXPECT_EQ(Mode(path), 0640);
  // An unusual mode, so that keeping it cannot be confused with applying the umask again.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  EXPECT_EQ(ReadThenWrite(path), "read, written");
  EXPECT_EQ(Mode(path), 0604);
}

// Each case as the user nobody, in a directory of its own, unless root is
// named: who may read, who may write, and how the file is written.
TEST_F(IniFileTest, PermissionsDecideWhetherAndHowTheFileIsWritten) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root to act as another user";
  // Replaced means that a new file takes over the name, InPlace that the old file gets new bytes,
  // and Untouched that the write is refused.
  enum Outcome { Untouched, Replaced, InPlace };
  // The directory decides whether a new file can be made: mode 0555 forbids it, so a writable file
  // is written in place. Root's file is too, since nobody could not give a replacement back to
  // root. Its owner could replace a 0444 file in his own directory, yet the write must be refused,
  // because read-only is respected.
  const struct {
    const char* what;
    mode_t dirMode;
    mode_t fileMode;
    bool rootsFile;
    bool byRoot;
    bool readable;
    Outcome outcome;
  } cases[] = {
      {"own file in own directory", 0755, 0644, false, false, true, Replaced},
      {"read-only file, run as its owner", 0755, 0444, false, false, true, Untouched},
      {"unreadable file", 0755, 0000, false, false, false, Untouched},
      {"write-only file", 0755, 0200, false, false, false, Untouched},
      {"directory that cannot be searched", 0600, 0644, false, false, false, Untouched},
      {"read-only directory, writable file", 0555, 0644, false, false, true, InPlace},
      {"root's file that everyone may write", 0755, 0666, true, false, true, InPlace},
      {"nobody's file written by root", 0755, 0640, false, true, true, Replaced},
  };
  // The user nobody has to pass through this directory to reach the home of each case.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string before = "; settings\n[windows]\nMainX=1\n";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = dir / ("home" + std::to_string(n++));
    const fs::path file = home / "posicast.ini";
    fs::create_directory(home);
    WriteFileText(file, before);
    const uid_t owner = c.rootsFile ? 0 : kNobody;
    const gid_t group = c.rootsFile ? 0 : kNogroup;
    ASSERT_EQ(chown(file.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    // Home belongs to nobody in every case, even where the file in it is root's.
    ASSERT_EQ(chown(home.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(home.c_str(), c.dirMode), 0);
    struct stat old {};
    ASSERT_EQ(stat(file.c_str(), &old), 0);

    const std::string result =
        c.byRoot ? ReadThenWrite(file) : RunAsNobody([&] { return ReadThenWrite(file); });
    EXPECT_EQ(result,
              (c.readable ? "read" : "Unable to read " + file.string() + " (Permission denied)") +
                  ", " +
                  (c.outcome == Untouched ? "Unable to write to " + file.string()
                                          : std::string("written")));

    struct stat now {};
    // These checks run as root again, so they can look into a file of mode 0000 or a directory
    // that nobody cannot search.
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    EXPECT_EQ(ReadFileText(file),
              c.outcome == Untouched ? before : "; settings\n[windows]\nMainX=2\n");
    EXPECT_EQ(now.st_mode & 07777, c.fileMode);
    // When root replaces nobody's file, the new one must be given back to nobody, or the owner
    // would lose it.
    EXPECT_EQ(now.st_uid, owner);
    EXPECT_EQ(now.st_gid, group);
    if (c.outcome != Untouched) {
      // The same inode means the old file was written to; a different one means another file took
      // its name.
      EXPECT_EQ(now.st_ino == old.st_ino, c.outcome == InPlace);
    }
    EXPECT_EQ(Entries(home), 1u) << "a temporary file was left";
  }
}

}  // namespace
