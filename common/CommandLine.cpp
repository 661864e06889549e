#include "CommandLine.h"

#include <algorithm>

namespace shared {

#ifndef POSICAST_VERSION
#error "POSICAST_VERSION comes from the project's version in CMake"
#endif

namespace {

TCommandLine Fault(const TCommandLineRules& rules, const std::string& what) {
  TCommandLine line;
  line.Action = TCommandAction::UsageError;
  line.Error = rules.Program + ": " + what + " (try '" + rules.Program + " --help')";
  return line;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const TCommandLineRules& rules) {
  TCommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "--help") {
      line.Action = TCommandAction::ShowHelp;
      return line;
    }
    if (arg == "--version") {
      line.Action = TCommandAction::ShowVersion;
      return line;
    }
    if (rules.TakesConfig && (arg == "--config" || arg == "-c")) {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return Fault(rules, arg + " needs the name of an INI file");
      line.ConfigFile = args[++i];
      continue;
    }
    if (rules.TakesConfig && arg.starts_with("--config=")) {
      if (arg.size() == 9) return Fault(rules, "--config needs the name of an INI file");
      line.ConfigFile = arg.substr(9);
      continue;
    }
    if (arg.starts_with("--") &&
        std::find(rules.OwnOptions.begin(), rules.OwnOptions.end(), arg) == rules.OwnOptions.end())
      return Fault(rules, "unknown option " + arg);
  }
  return line;
}

std::string VersionLine(const std::string& program) {
  return program + " (Posicast) " POSICAST_VERSION;
}

std::optional<int> AnswerCommandLine(const TCommandLine& line, const std::string& program,
                                     const std::string& help, std::ostream& out,
                                     std::ostream& err) {
  switch (line.Action) {
    case TCommandAction::Run:
      return std::nullopt;
    case TCommandAction::ShowHelp:
      out << help;
      out.flush();
      return 0;
    case TCommandAction::ShowVersion:
      out << VersionLine(program) << "\n";
      out.flush();
      return 0;
    case TCommandAction::UsageError:
      err << line.Error << "\n";
      return 2;
  }
  return 2;
}

}  // namespace shared
