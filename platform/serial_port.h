// Serial ports over termios: what the GPS input reads from.
//
// A port is named by its device path ("/dev/ttyUSB0", "/dev/serial/by-id/usb-...", a pty
// slave in tests). `SerialPort` opens it for reading only, as the controlling terminal of
// nobody (O_NOCTTY) and exclusively (TIOCEXCL: a second open by an unprivileged process
// fails with EBUSY), and configures it raw: 8 data bits, no parity, one stop bit, no
// hardware or software flow control, the modem lines ignored (CLOCAL), at one speed. Speeds
// with a termios constant use it; any other speed (14400 among them) is set through Linux's
// `termios2` with BOTHER.
//
// Reads wait (poll) at most a given time for a first byte and then return what has arrived,
// never more than asked: nothing received in time is not an error. A port whose device went
// away (an unplugged USB adapter hangs its tty up: EIO, ENXIO, ENODEV, or end of file after
// poll reported it readable) reports a failed read, and so does a read on a closed port.
//
// One thread uses a port at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class SerialRead {
  kData,      // at least one byte arrived
  kNoData,    // the wait ended without a byte
  kTimedOut,  // the driver reported a time-out (ETIMEDOUT)
  kFailed,    // any other error; see `SerialPort::last_error`
};

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Closes the port if open, then opens `path` for reading, exclusively. False (with
  // `last_error`) when it cannot be opened or is not a terminal.
  bool open(const std::string& path);
  // Raw 8N1 without flow control at `baud` bits per second. False when the port is closed,
  // the speed is not positive or the driver refuses the settings.
  bool configure(int32_t baud);
  // Clears a break condition and closes the descriptor. Nothing when closed.
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // errno of the last failed operation, 0 when none failed.
  int last_error() const { return last_error_; }

  // Waits at most `wait_ms` for a first byte, then reads at most `capacity` bytes into
  // `buffer`; `*count` receives how many (0 unless kData). When `wake_fd` is a descriptor,
  // its becoming readable (an eventfd another thread signals) also ends the wait, with
  // kNoData when no byte came.
  SerialRead read(void* buffer, size_t capacity, uint32_t wait_ms, size_t* count, int wake_fd = -1);

 private:
  int fd_ = -1;
  int last_error_ = 0;
};

// The output speed the port's driver holds now (termios2, so speeds without a constant are
// seen too); 0 when it cannot be read.
uint32_t serial_port_speed(int fd);

// Where the port list looks: the device folder and sysfs. Tests point both at folders of
// their own.
struct SerialPortRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// The serial ports of the machine as device paths, sorted by their bytes: the entries of
// the device folder named ttyUSB<n>, ttyACM<n>, rfcomm<n> and ttyAMA<n>; ttyS<n> only when
// sysfs reports a real UART behind it (class/tty/ttyS<n>/type not 0); and every entry of
// serial/by-id.
std::vector<std::string> list_serial_ports(const SerialPortRoots& roots = {});

}  // namespace platform
