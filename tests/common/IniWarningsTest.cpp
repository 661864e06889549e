// What each program says on standard error about its INI file.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "beacon/mainport/BeaconService.h"
#include "common/ErrorReport.h"
#include "common/IniFile.h"
#include "display/DisplayWindow.h"
#include "support/TestSupport.h"

using namespace common;

namespace {

enum class TestedProgram { Posicast, Posiview };

// One INI text and the complete list of warnings it must produce; an empty list means that the
// program stays silent.
struct Case {
  TestedProgram Program;
  std::string Text;
  std::vector<std::string> Warnings;  // each after "<full path>: "
};

// Must stay above kCases, which uses it while being built: such objects in one file are
// initialised in the order they are defined.
const std::string kSpeeds = "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400";

// A bad value is reported with its key as written in the file, the section in lower case, what was
// expected and what is used instead; an unknown key is named without its value. Hexadecimal may be
// written with 0x or $, so BaudRate=$1C200 is 115200 and passes. Each program knows its own window
// keys only: PosiviewX is unknown to Posicast and MainX to Posiview, while Posiview says nothing
// about [gpsd]. Several warnings stand in file order, because the lists are compared element by
// element.
const std::vector<Case> kCases = {
    {TestedProgram::Posicast, "", {}},
    {TestedProgram::Posicast,
     "[gpsd]\ncomport=0x10\nportname=/dev/ttyACM0\nBaudRate=$1C200\nrawmode=no\n"
     "talkers=any\nchecksum=yes\nipport=gpsd\nlogkeep=5\n[windows]\nmainx=-20\nMainY=300\n",
     {}},
    {TestedProgram::Posicast,
     "[gpsd]\nrawmode=Yes\n",
     {"[gpsd] rawmode=Yes: expected yes or no; using no"}},
    {TestedProgram::Posicast,
     "[gpsd]\nchecksum=true\n",
     {"[gpsd] checksum=true: expected yes or no; using no"}},
    {TestedProgram::Posicast,
     "[gpsd]\ntalkers=ANY\n",
     {"[gpsd] talkers=ANY: expected any or gp; using gp"}},
    {TestedProgram::Posicast,
     "[gpsd]\nbaudrate=115201\n",
     {"[gpsd] baudrate=115201: expected " + kSpeeds + "; using 4800"}},
    {TestedProgram::Posicast,
     "[gpsd]\nbaudrate=fast\ncomport=COM3\n",
     {"[gpsd] baudrate=fast: expected " + kSpeeds + "; using 4800",
      "[gpsd] comport=COM3: expected a port number; using 1"}},
    {TestedProgram::Posicast,
     "[gpsd]\nportnmae=/dev/ttyUSB0\n",
     {"[gpsd] portnmae: unknown key, ignored"}},
    // A unit beyond NTP's byte is said, not silently off.
    {TestedProgram::Posicast,
     "[gpsd]\nchronyshm=256\n",
     {"[gpsd] chronyshm=256: expected a unit number, 0 to 255; using off"}},
    // Only the first of two counts, and only it is looked at.
    {TestedProgram::Posicast,
     "[GPSD]\nRawMode=on\nrawmode=yes\n",
     {"[gpsd] RawMode=on: expected yes or no; using no"}},
    // Empty values read as the default; comments and other sections are
    // nobody's business here.
    {TestedProgram::Posicast, "; rawmode=maybe\n[gpsd]\nrawmode=\n[gps]\nbaud=9600\n", {}},
    {TestedProgram::Posicast, "[gpsd]\nlogkeep=0\nreopen=no\n", {}},
    // A quoted value is read without its quotes, so it is no fallback.
    {TestedProgram::Posicast, "[gpsd]\nrawmode=\"yes\"\nchecksum='no'\n", {}},
    {TestedProgram::Posicast,
     "[gpsd]\nreopen=false\n",
     {"[gpsd] reopen=false: expected yes or no; using yes"}},
    {TestedProgram::Posicast,
     "[gpsd]\nlogkeep=-1\n",
     {"[gpsd] logkeep=-1: expected a number of files, 0 or more; using all (none deleted)"}},
    {TestedProgram::Posicast,
     "[windows]\nMainX=left\nPosiviewX=3\n",
     {"[windows] MainX=left: expected a whole number; using 0",
      "[windows] PosiviewX: unknown key, ignored"}},
    {TestedProgram::Posicast,
     "[windows]\nMainY=1\n[gpsd]\nipprot=3000\n",
     {"[gpsd] ipprot: unknown key, ignored"}},
    // Handed on as a C string, the device's path would end at the NUL.
    {TestedProgram::Posicast,
     std::string("[gpsd]\nportname=/dev/ttyUSB0\0junk\nbaudrate=96\0\n", 47),
     {"[gpsd] portname: the value holds a NUL byte; ignored",
      "[gpsd] baudrate: the value holds a NUL byte; ignored"}},
    {TestedProgram::Posiview, "[monitor]\nusegps_addr=beacon.local\nusegps_port=gpsd\n", {}},
    {TestedProgram::Posiview,
     "[monitor]\nusegps_adr=beacon.local\n[windows]\nPosiviewX=12px\n",
     {"[monitor] usegps_adr: unknown key, ignored",
      "[windows] PosiviewX=12px: expected a whole number; using 0"}},
    {TestedProgram::Posiview,
     "[gpsd]\nrawmode=Yes\n[windows]\nMainX=0\n",
     {"[windows] MainX: unknown key, ignored"}},
};

TEST(IniWarningsTest, OneLinePerProblemWithKeyValueAndWhatIsUsed) {
  for (const Case& c : kCases) {
    // A new directory for each case, so no settings file is left over from the one before.
    TempDir dir;
    const auto path = dir / "settings.ini";
    WriteFileText(path, c.Text);
    const IniFile ini(path.string());
    std::vector<std::string> expected;
    // The table leaves out the path, which is different on each run; it is put in front here.
    for (const std::string& w : c.Warnings) expected.push_back(path.string() + ": " + w);
    EXPECT_EQ(c.Program == TestedProgram::Posicast ? posicast::PosicastIniWarnings(ini)
                                                   : posiview::PosiviewIniWarnings(ini),
              expected)
        << c.Text;
  }
}

TEST(IniWarningsTest, ThousandsOfStrayKeysGiveTwentyLinesAndACount) {
  TempDir dir;
  const auto path = dir / "posicast.ini";
  std::string text = "[gpsd]\n";
  // Enough keys to show up a search for duplicates that compares each key with all earlier ones,
  // as well as to pass the limit on lines.
  for (int i = 0; i < 20000; ++i) text += "key" + std::to_string(i) + "=1\n";
  // Case does not make a key new.
  text += "KEY7=2\nrawmode=maybe\n";
  WriteFileText(path, text);
  const std::vector<std::string> warnings = posicast::PosicastIniWarnings(IniFile(path.string()));
  // Twenty warnings and one closing line with the count of the rest.
  ASSERT_EQ(warnings.size(), 21u);
  EXPECT_EQ(warnings[0], path.string() + ": [gpsd] key0: unknown key, ignored");
  EXPECT_EQ(warnings[19], path.string() + ": [gpsd] key19: unknown key, ignored");
  // There are 20000 different stray keys and one bad rawmode, 20001 problems in all; KEY7 repeats
  // key7 and adds none. Less the 20 shown, 19981 remain.
  EXPECT_EQ(warnings[20], path.string() + ": and 19981 more");
}

TEST(IniWarningsTest, PosiviewWritesThemOnStandardErrorWhenShown) {
  TempDir dir;
  WriteFileText(dir / "monitor.ini", "[monitor]\nusegps_prot=3000\n");
  const auto cwd = std::filesystem::current_path();
  // The window is given no path, so the working directory is what leads it to this monitor.ini. It
  // holds for the whole process and is put back below.
  std::filesystem::current_path(dir.Path());
  // The title supplies the name at the start of the expected line.
  common::SetApplicationTitle("Posiview");  // as the program does
  std::ostringstream captured;
  // Standard error goes into the string from here on. The old buffer must be put back before
  // captured is destroyed, or later output would go to a buffer that is gone.
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  {
    // The inner block ends the window's life while standard error is still captured and the
    // working directory still changed, so anything it writes on closing is compared too.
    posiview::DisplayWindow window;
    window.ReadSettingsAndConnect();
  }
  std::cerr.rdbuf(old);
  std::filesystem::current_path(cwd);
  // The whole output is compared, so a second warning or any other message would fail the test.
  // The path is the full one although the file was found by a relative name.
  EXPECT_EQ(captured.str(), "Posiview: warning: " + (dir / "monitor.ini").string() +
                                ": [monitor] usegps_prot: unknown key, ignored\n");
}

}  // namespace
