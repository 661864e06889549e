#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "TestSupport.h"

using namespace shared;

namespace {

class IniFileTest : public testing::Test {
 protected:
  TTempDir dir;
  std::filesystem::path path = dir / "test.ini";
};

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  const TIniFile ini(path.string());
  EXPECT_EQ(ini.ReadString("gpsd", "rawmode", "no"), "no");
  EXPECT_EQ(ini.ReadInteger("gpsd", "comport", 1), 1);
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
  const TIniFile ini(path.string());
  EXPECT_EQ(ini.ReadInteger("gpsd", "comport", 1), 12);
  EXPECT_EQ(ini.ReadInteger("gpsd", "baudrate", 4800), 9600);
  EXPECT_EQ(ini.ReadString("gpsd", "rawmode", "no"), "yes");
  EXPECT_EQ(ini.ReadInteger("gpsd", "bad", 7), 7);
  EXPECT_EQ(ini.ReadString("gpsd", "empty", "def"), "");
  EXPECT_EQ(ini.ReadInteger("gpsd", "empty", 3), 3);
  EXPECT_EQ(ini.ReadInteger("Windows", "mainx", 0), -5);
  // A key of another section is not found.
  EXPECT_EQ(ini.ReadInteger("windows", "comport", 1), 1);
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
  TIniFile ini(path.string());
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
  EXPECT_EQ(TIniFile(path.string()).ReadInteger("windows", "MainX", 0), 40);
}

TEST_F(IniFileTest, WriteCreatesFileAndSectionKeepingCrLf) {
  TIniFile fresh(path.string());
  fresh.WriteInteger("windows", "PosiviewX", 10);
  fresh.WriteInteger("windows", "PosiviewY", 20);
  EXPECT_EQ(ReadFileText(path), "[windows]\nPosiviewX=10\nPosiviewY=20\n");

  WriteFileText(path, "[monitor]\r\nusegps_port=2947\r\n");
  TIniFile crlf(path.string());
  crlf.WriteInteger("windows", "PosiviewX", 1);
  EXPECT_EQ(ReadFileText(path),
            "[monitor]\r\nusegps_port=2947\r\n\r\n[windows]\r\nPosiviewX=1\r\n");
}

TEST_F(IniFileTest, WriteKeepsChangesMadeByOthersMeanwhile) {
  TIniFile ini(path.string());
  WriteFileText(path, "[gpsd]\nipport=3000\n");
  ini.WriteInteger("windows", "MainX", 5);
  EXPECT_EQ(TIniFile(path.string()).ReadString("gpsd", "ipport", ""), "3000");
}

TEST_F(IniFileTest, UnwritableFileReportsFullPathAndLeavesNoLitter) {
  // Root ignores permission bits, so make the directory vanish instead.
  const std::filesystem::path gone = dir / "gone" / "monitor.ini";
  TIniFile ini(gone.string());
  try {
    ini.WriteInteger("windows", "PosiviewX", 1);
    FAIL() << "no error";
  } catch (const EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + gone.string());
  }
  // The file name is a directory: rename over it fails; the directory stays as it was.
  std::filesystem::create_directory(path);
  TIniFile blocked(path.string());
  EXPECT_THROW(blocked.WriteInteger("windows", "X", 1), EIniFileError);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(IniFileTest, RelativeNameIsReportedAsFullPath) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const TIniFile ini("monitor.ini");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ini.FileName(), (dir / "monitor.ini").string());
}

}  // namespace
