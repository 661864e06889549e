/*
 * Reads the shared options in two steps. ParseCommandLine turns the arguments into a CommandLine
 * and prints nothing; AnswerCommandLine then does the printing and tells the caller whether to go
 * on or which exit code to end with.
 */
#include "common/CommandLine.h"

#include <algorithm>

namespace common {

#ifndef POSICAST_VERSION
#error "POSICAST_VERSION comes from the project's version in CMake"
#endif

namespace {

// For the program "posicast" and an option --foo this gives "posicast: unknown option --foo (try
// 'posicast --help')".
CommandLine Fault(const CommandLineRules& rules, const std::string& what) {
  CommandLine line;
  line.Action = CommandAction::UsageError;
  line.Error = rules.Program + ": " + what + " (try '" + rules.Program + " --help')";
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const CommandLineRules& rules) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // This test must precede the unknown-option test below, which would otherwise reject "--"
    // itself.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      line.Action = CommandAction::ShowHelp;
      return line;
    }
    if (arg == "--version" || arg == "-v") {
      line.Action = CommandAction::ShowVersion;
      return line;
    }
    if (rules.TakesConfig && (arg == "--config" || arg == "-c")) {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return Fault(rules, arg + " needs the name of an INI file");
      // The increment skips the file name, so it is not read as an option. When the option is
      // repeated, the last name stays.
      line.ConfigFile = args[++i];
      continue;
    }
    if (rules.TakesConfig && arg.starts_with("--config=")) {
      // "--config=" is nine characters long, so a size of 9 means that no name follows.
      if (arg.size() == 9) return Fault(rules, "--config needs the name of an INI file");
      line.ConfigFile = arg.substr(9);
      continue;
    }
    // The whole argument must match an entry of OwnOptions. With TakesConfig off, --config also
    // ends up here, while arguments with a single dash or none pass through.
    if (arg.starts_with("--") &&
        std::find(rules.OwnOptions.begin(), rules.OwnOptions.end(), arg) == rules.OwnOptions.end())
      return Fault(rules, "unknown option " + arg);
  }
  return line;
}

std::string VersionLine(const std::string& program) {
  // The version is joined to the literal before it at compile time, so the macro must expand to a
  // quoted string.
  return program + " (Posicast) " POSICAST_VERSION;
}

std::optional<int> AnswerCommandLine(const CommandLine& line, const std::string& program,
                                     const std::string& help, std::ostream& out,
                                     std::ostream& err) {
  switch (line.Action) {
    case CommandAction::Run:
      return std::nullopt;
    case CommandAction::ShowHelp:
      out << help;
      out.flush();
      return 0;
    case CommandAction::ShowVersion:
      out << VersionLine(program) << "\n";
      out.flush();
      return 0;
    case CommandAction::UsageError:
      err << line.Error << "\n";
      return 2;
  }
  return 2;
}

}  // namespace common
