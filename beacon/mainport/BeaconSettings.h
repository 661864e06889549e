// Everything the beacon is told at start-up, read once: the switches of
// its command line and "posicast.ini". The parts receive what is theirs
// from here; nothing reads the file or the arguments again.
#pragma once

#include <string>
#include <vector>

#include "beacon/outputs/BeaconOutputs.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/ConfigLocation.h"
#include "common/IniFile.h"

namespace posicast {

struct BeaconSettings {
  // -d and -s, as the first or second argument.
  bool DebugLogging = false;
  bool SimulationMode = false;

  std::string IniPath;
  std::string LogDir;

  // The receiver.
  std::string PortName;
  // "portname" is there but holds what no device name can (a NUL byte).
  bool PortNameRefused = false;
  // "portname" or "comport" is set, or the beacon runs where it was built.
  bool ReceiverNamed = true;
  LineSpeed BaudRate = LineSpeed::Bps4800;
  bool Reopen = true;
  std::string StartCommand;
  bool RawMode = false;
  bool AnyTalker = false;
  bool CheckSum = false;

  // The main port.
  std::string Address;
  std::string Port = "2947";

  // Rotated debug logs kept; -1 keeps all.
  int LogKeep = -1;
  int WindowLeft = 0;
  int WindowTop = 0;

  OutputSettings Outputs;

  // What the person running the beacon should hear of the arguments and the
  // file (a switch out of place, a value not understood), in that order.
  std::vector<std::string> Notes;
};

// args: the command-line arguments after the program name; locations: the
// INI file and the log directory the program chose.
BeaconSettings ReadBeaconSettings(const std::vector<std::string>& args,
                                  const common::ProgramLocations& locations);

// What "posicast.ini" says that the beacon cannot take (IniWarnings.h).
std::vector<std::string> PosicastIniWarnings(const common::IniFile& ini);

}  // namespace posicast
