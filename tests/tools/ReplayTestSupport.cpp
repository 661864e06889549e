#include "ReplayTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>

#include "TestSupport.h"

void TProcessKiller::operator()(QProcess* p) const {
  if (p->state() != QProcess::NotRunning) {
    p->kill();
    p->waitForFinished(2000);
  }
  delete p;
}

TProcessPtr StartProgram(const std::string& program, const QStringList& args,
                         const std::filesystem::path& workDir) {
  TProcessPtr process(new QProcess);
  if (!workDir.empty()) process->setWorkingDirectory(QString::fromStdString(workDir.string()));
  process->start(QString::fromStdString(program), args);
  process->waitForStarted(5000);
  return process;
}

bool WaitForEntry(const std::filesystem::path& path, int timeoutMs) {
  return WaitUntil(
      [&] {
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found;
      },
      timeoutMs);
}

int TerminateAndWait(QProcess& process, int timeoutMs) {
  if (process.state() == QProcess::NotRunning) return -1;
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TPortReader::TPortReader(const std::filesystem::path& link) {
  Fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd_ < 0) return;
  termios tio{};
  tcgetattr(Fd_, &tio);
  cfmakeraw(&tio);
  tcsetattr(Fd_, TCSANOW, &tio);
}

TPortReader::~TPortReader() {
  if (Fd_ >= 0) ::close(Fd_);
}

void TPortReader::Write(const std::string& bytes) {
  if (Fd_ >= 0) (void)!::write(Fd_, bytes.data(), bytes.size());
}

const std::string& TPortReader::ReadFor(int timeoutMs, std::size_t bytes) {
  QDeadlineTimer deadline(timeoutMs);
  while (Fd_ >= 0 && Received_.size() < bytes && !deadline.hasExpired()) {
    pollfd p{Fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(Fd_, buf, sizeof buf);
    if (n > 0) Received_.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return Received_;
}
