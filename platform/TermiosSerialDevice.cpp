#include "platform/TermiosSerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool SpeedFor(std::uint32_t baud, speed_t& speed) {
  switch (baud) {
    case 1200:
      speed = B1200;
      return true;
    case 2400:
      speed = B2400;
      return true;
    case 4800:
      speed = B4800;
      return true;
    case 9600:
      speed = B9600;
      return true;
    case 19200:
      speed = B19200;
      return true;
    case 38400:
      speed = B38400;
      return true;
    case 57600:
      speed = B57600;
      return true;
    case 115200:
      speed = B115200;
      return true;
    case 230400:
      speed = B230400;
      return true;
    default:
      return false;
  }
}

// What a read reports once the device itself is gone.
bool DeviceGoneError(int error) {
  return error == EIO || error == ENODEV || error == ENXIO;
}

// Moves only the lines that are not where they should be, so that a line
// already in place never flickers. A pseudo-terminal has no modem lines:
// nothing to move there.
bool SetModemLines(int fd, int raise, int lower) {
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return true;
  const int drop = lines & lower;
  const int lift = ~lines & raise;
  if (drop != 0 && ioctl(fd, TIOCMBIC, &drop) != 0) return false;
  return lift == 0 || ioctl(fd, TIOCMBIS, &lift) == 0;
}

}  // namespace

TermiosSerialDevice::~TermiosSerialDevice() {
  Close();
}

bool TermiosSerialDevice::Open(const std::string& path) {
  Close();
  LastError_.clear();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    LastError_ = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat device {};
  if (!isatty(fd)) {
    LastError_ = path + ": not a serial device";
  } else if (path.starts_with("/dev/pts/") && ::fstat(fd, &device) == 0 &&
             PtyOwners_.try_emplace(path, device.st_uid).first->second != device.st_uid) {
    LastError_ = path + ": now another user's terminal; name a stable link to the receiver";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Not TIOCEXCL: that flag outlives a killed process while anything else
    // keeps the device open (the far end of a pty), and then refuses every
    // opener but root for good.
    LastError_ = errno == EWOULDBLOCK
                     ? path + ": in use by another program (is another beacon reading it?)"
                     : path + ": " + std::strerror(errno);
  }
  if (!LastError_.empty()) {
    ::close(fd);
    return false;
  }
  // Opening raised RTS and DTR. RTS is never wanted: down with it before
  // anything else happens on the line; DTR follows with the line settings.
  SetModemLines(fd, 0, TIOCM_RTS);
  Fd_ = fd;
  Path_ = path;
  Gone_ = false;
  return true;
}

void TermiosSerialDevice::Close() {
  if (Fd_ < 0) return;
  ::close(Fd_);
  Fd_ = -1;
}

bool TermiosSerialDevice::ApplyLineSettings(const interfaces::LineSettings& settings) {
  if (Fd_ < 0) return false;
  speed_t speed = 0;
  if (!SpeedFor(settings.BaudRate, speed)) return false;
  termios tio{};
  if (tcgetattr(Fd_, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag &= ~tcflag_t{CSIZE | PARENB | CSTOPB | CRTSCTS};
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // Closing leaves the lines as they are set here: dropping them at the
  // close, for the next opening to raise them again, pulses DTR, and some
  // receivers reset or lose power on that.
  tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // The descriptor does not block either way; with VMIN 1 a read that
  // finds nothing fails with EAGAIN, so that a read of 0 bytes means the
  // end of the device, and no other call is needed to tell them apart.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
  if (tcsetattr(Fd_, TCSANOW, &tio) != 0) return false;
  // Set again after the speed: leaving speed 0 raises both lines.
  const int dtr = TIOCM_DTR;
  return SetModemLines(Fd_, settings.Dtr ? dtr : 0, TIOCM_RTS | (settings.Dtr ? 0 : dtr));
}

bool TermiosSerialDevice::Purge(bool input, bool output) {
  if (Fd_ < 0) return false;
  if (input && output) return tcflush(Fd_, TCIOFLUSH) == 0;
  if (input) return tcflush(Fd_, TCIFLUSH) == 0;
  if (output) return tcflush(Fd_, TCOFLUSH) == 0;
  return true;
}

bool TermiosSerialDevice::Gone() {
  return Fd_ >= 0 && Gone_;
}

void TermiosSerialDevice::MarkGone(const std::string& why) {
  if (Gone_) return;
  Gone_ = true;
  LastError_ = Path_ + ": " + why;
}

long TermiosSerialDevice::Read(char* buffer, std::size_t size) {
  if (Fd_ < 0) return -1;
  const ssize_t n = ::read(Fd_, buffer, size);
  if (n == 0 && size > 0) MarkGone("end of file");
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  if (DeviceGoneError(errno)) MarkGone(std::strerror(errno));
  return -1;
}

long TermiosSerialDevice::Write(const char* data, std::size_t size) {
  if (Fd_ < 0) return 0;
  ssize_t n = 0;
  do {
    n = ::write(Fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? n : 0;
}

std::unique_ptr<interfaces::SerialDevice> NewTermiosSerialDevice(TermiosSerialDevice*& device) {
  auto owned = std::make_unique<TermiosSerialDevice>();
  device = owned.get();
  return owned;
}

}  // namespace platform
