// The options every program answers the same way: --help (-h), --version
// (-v), --config FILE (-c FILE), and an error for an unknown "--" option. Every
// other argument is left to the program, which reads its own switches as
// it always has.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace common {

enum class CommandAction { Run, ShowHelp, ShowVersion, UsageError };

struct CommandLine {
  CommandAction Action = CommandAction::Run;
  std::optional<std::string> ConfigFile;
  std::string Error;  // one line, for UsageError
};

struct CommandLineRules {
  std::string Program;                  // the name in messages: "posicast"
  std::vector<std::string> OwnOptions;  // "--" options the program reads itself
  bool TakesConfig = true;              // --config / -c
};

// The first --help, --version or faulty option decides; "--" ends the options.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const CommandLineRules& rules);

// "posicast (Posicast) 0.92"
std::string VersionLine(const std::string& program);

// Prints what the parse asks for: the help text or the version on out, a
// usage error with a hint on err. The exit code when the program must end
// now (0, or 2 for a usage error); nothing when it runs.
std::optional<int> AnswerCommandLine(const CommandLine& line, const std::string& program,
                                     const std::string& help, std::ostream& out, std::ostream& err);

}  // namespace common
