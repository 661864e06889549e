/*
 * Waits for the replay program's link and talks to the terminal behind it without ever blocking
 * for long.
 */
#include "ReplayTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>

#include <cerrno>

#include "support/TestSupport.h"

bool WaitForEntry(const std::filesystem::path& path, int timeoutMs) {
  return WaitUntil(
      [&] {
        // With an error_code a missing path is reported as not_found instead of throwing.
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found;
      },
      timeoutMs);
}

PortReader::PortReader(const std::filesystem::path& link) {
  // O_NOCTTY keeps the device from becoming the tests' controlling terminal.
  Fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd_ < 0) return;
  termios tio{};
  tcgetattr(Fd_, &tio);
  // Without raw mode the terminal would echo, translate CR and hold input back until a line end.
  cfmakeraw(&tio);
  tcsetattr(Fd_, TCSANOW, &tio);
}

PortReader::~PortReader() {
  if (Fd_ >= 0) ::close(Fd_);
}

void PortReader::Write(const std::string& bytes) {
  if (Fd_ >= 0) (void)!::write(Fd_, bytes.data(), bytes.size());
}

const std::string& PortReader::ReadFor(int timeoutMs, std::size_t bytes) {
  QDeadlineTimer deadline(timeoutMs);
  // Received_ grows over all calls, so bytes counts earlier reads too.
  while (Fd_ >= 0 && Received_.size() < bytes && !deadline.hasExpired()) {
    pollfd p{Fd_, POLLIN, 0};
    // Short polls keep the deadline in view.
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(Fd_, buf, sizeof buf);
    if (n > 0) Received_.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return Received_;
}
