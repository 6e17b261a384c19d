#include "platform/serial_port.h"

// The kernel's termios2 (speeds without a constant) rather than the C library's termios:
// the two headers cannot be included together, and termios2 serves every speed.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

struct SpeedCode {
  uint32_t baud;
  unsigned code;
};

// The speeds that have a constant of their own.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

}  // namespace

bool SerialPort::open(const std::string& path) {
  close();
  last_error_ = 0;
  // Non-blocking open: a port whose modem lines say "no carrier" would otherwise block here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    last_error_ = errno;
    return false;
  }
  if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0) {
    last_error_ = errno != 0 ? errno : ENOTTY;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool SerialPort::configure(int32_t baud) {
  if (fd_ < 0) {
    last_error_ = EBADF;
    return false;
  }
  if (baud <= 0) {
    last_error_ = EINVAL;
    return false;
  }
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) {
    last_error_ = errno;
    return false;
  }
  // Raw input: no line editing, no translation, no signals, no flow control.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // Reads return at once with what is buffered; poll does the waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const uint32_t speed = static_cast<uint32_t>(baud);
  const auto* known = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                   [&](const SpeedCode& s) { return s.baud == speed; });
  t.c_cflag |= known != std::end(kSpeeds) ? known->code : static_cast<unsigned>(BOTHER);
  t.c_ispeed = speed;  // CIBAUD is 0: the input speed follows the output speed
  t.c_ospeed = speed;
  if (ioctl(fd_, TCSETS2, &t) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCCBRK);  // may fail on a port that has gone; nothing to do then
  ::close(fd_);
  fd_ = -1;
}

SerialRead SerialPort::read(void* buffer, size_t capacity, uint32_t wait_ms, size_t* count, int wake_fd) {
  *count = 0;
  if (fd_ < 0) {
    last_error_ = EBADF;
    return SerialRead::kFailed;
  }
  if (capacity == 0) return SerialRead::kNoData;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const pollfd& p = fds[0];
  int ready = 0;
  for (;;) {
    ready = poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min<uint32_t>(wait_ms, 0x7FFFFFFF)));
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) {
    last_error_ = errno;
    return SerialRead::kFailed;
  }
  // The wake descriptor ends the wait; data that arrived meanwhile is still read.
  if (ready == 0 || p.revents == 0) return SerialRead::kNoData;
  if ((p.revents & POLLNVAL) != 0) {
    last_error_ = EBADF;
    return SerialRead::kFailed;
  }
  ssize_t n = 0;
  do {
    n = ::read(fd_, buffer, capacity);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SerialRead::kNoData;
    last_error_ = errno;
    return errno == ETIMEDOUT ? SerialRead::kTimedOut : SerialRead::kFailed;
  }
  if (n == 0) {
    // Poll said readable but nothing came: the terminal was hung up (its device is gone).
    last_error_ = ENODEV;
    return SerialRead::kFailed;
  }
  *count = static_cast<size_t>(n);
  return SerialRead::kData;
}

uint32_t serial_port_speed(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

namespace {

// True when `name` is `prefix` followed by one or more digits.
bool numbered(const char* name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0') return false;
  for (const char* p = name + n; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// sysfs gives the UART type of a ttyS port; 0 (PORT_UNKNOWN) is a placeholder without one.
bool real_uart(const std::string& sys_root, const std::string& name) {
  const std::string path = sys_root + "/class/tty/" + name + "/type";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  const long type = std::strtol(text, &end, 10);
  return end != text && type != 0;
}

}  // namespace

std::vector<std::string> list_serial_ports(const SerialPortRoots& roots) {
  std::vector<std::string> ports;
  for (const std::string& name : folder_entries(roots.dev)) {
    const char* n = name.c_str();
    if (numbered(n, "ttyUSB") || numbered(n, "ttyACM") || numbered(n, "rfcomm") || numbered(n, "ttyAMA") ||
        (numbered(n, "ttyS") && real_uart(roots.sys, name)))
      ports.push_back(roots.dev + "/" + name);
  }
  const std::string by_id = roots.dev + "/serial/by-id";
  for (const std::string& name : folder_entries(by_id)) ports.push_back(by_id + "/" + name);
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace platform
