/*
 * Starts a program by fork and exec, with its output sent to files in a directory of its own, and
 * follows it until it has been reaped. The constructor prepares arguments, environment and paths
 * before the fork, and the child then only redirects, sets limits and execs. Running() is the
 * central step: it polls waitpid, and on the first sight of the end it stores the exit code and
 * clears Pid_, on which the waits and signals rely. The free functions read figures of a process
 * or port from /proc.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <sstream>

extern char** environ;

namespace {

std::string ProcText(pid_t pid, const char* name) {
  return ReadFileText(std::filesystem::path("/proc") / std::to_string(pid) / name);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const LaunchOptions& options) {
  // Everything the child needs is built here: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A map holds one value per name, so an option replaces the inherited entry instead of adding a
  // second one.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Split at the first '=' only: "A=b=c" gives the name A and the value "b=c".
    const std::size_t eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.Environment) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // Pointers are taken only once envStrings is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string outPath = (Output_ / "stdout.txt").string();
  const std::string errPath = (Output_ / "stderr.txt").string();
  const std::string workDir = options.WorkDir.string();
  const rlimit fileSize{static_cast<rlim_t>(options.FileSizeLimit),
                        static_cast<rlim_t>(options.FileSizeLimit)};

  // A pipe whose reading end is closed: every write to it fails (EPIPE).
  int readerGone[2] = {-1, -1};
  // If pipe() fails, the descriptor stays -1 and the child ends with 126 below.
  if (options.StderrReaderGone && pipe(readerGone) == 0) close(readerGone[0]);

  Pid_ = fork();
  // The parent, or a failed fork: Pid_ is then -1, which Running() reports as not running.
  if (Pid_ != 0) {
    if (readerGone[1] >= 0) close(readerGone[1]);
    return;
  }
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = options.StderrReaderGone
                      ? readerGone[1]
                      : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // 126 means the setup before exec failed, 127 below that exec itself did.
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
  if (options.FileSizeLimit > 0) {
    // A real full disk fails the write; SIGXFSZ would kill instead.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &fileSize);
  }
  // execve does not search PATH, so program has to be a path.
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

ChildProcess::~ChildProcess() {
  if (!Running()) return;
  kill(Pid_, SIGKILL);
  waitpid(Pid_, nullptr, 0);
}

bool ChildProcess::Running() {
  if (Pid_ <= 0) return false;
  int status = 0;
  // 0 means still running. Any other result is final, since a child can be reaped only once.
  const pid_t r = waitpid(Pid_, &status, WNOHANG);
  if (r == 0) return true;
  ExitCode_ = (r == Pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  // The kernel may reuse the number after reaping, so it is forgotten before anything could signal
  // it.
  Pid_ = -1;
  return false;
}

void ChildProcess::Signal(int signal) {
  if (Running()) kill(Pid_, signal);
}

int ChildProcess::Wait(int timeoutMs) {
  if (!WaitUntil([this] { return !Running(); }, timeoutMs)) return -1;
  return ExitCode_;
}

int ChildProcess::Terminate(int timeoutMs) {
  Signal(SIGTERM);
  if (WaitUntil([this] { return !Running(); }, timeoutMs)) return ExitCode_;
  kill(Pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait needs no timeout.
  waitpid(Pid_, nullptr, 0);
  Pid_ = -1;
  ExitCode_ = -1;
  return -1;
}

std::string ChildProcess::Stdout() const {
  return ReadFileText(Output_ / "stdout.txt");
}

std::string ChildProcess::Stderr() const {
  return ReadFileText(Output_ / "stderr.txt");
}

int OpenFdCount(pid_t pid) {
  std::error_code ec;
  int n = 0;
  // A process that is gone sets ec, and the count is 0.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    // A descriptor closed since the listing only sets linkError and matches nothing.
    if (std::filesystem::read_symlink(it->path(), linkError) == path) return true;
  }
  return false;
}

long VmRssKb(pid_t pid) {
  std::istringstream in(ProcText(pid, "status"));
  // From "VmRSS:  1234 kB" stol skips the blanks, stops at the unit and returns 1234.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long CpuTicks(pid_t pid) {
  const std::string stat = ProcText(pid, "stat");
  // The command name may hold blanks; the fields after it are fixed.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips ") ", so the first field here is the third of the whole line.
  std::istringstream in(stat.substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(in),
                                  std::istream_iterator<std::string>()};
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
  if (fields.size() < 13) return -1;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

bool PortListening(std::uint16_t port) {
  char needle[16];
  // Port 8080 gives ":1F90 "; colon and blank keep it from matching part of a longer number.
  std::snprintf(needle, sizeof needle, ":%04X ", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFileText(table));
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      // 0A is the kernel's code for a listening TCP socket.
      if (state == "0A" && (local + " ").find(needle) != std::string::npos) return true;
    }
  }
  return false;
}
