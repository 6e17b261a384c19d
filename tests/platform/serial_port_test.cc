// test-label: gps
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tick.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

// A pseudo-terminal pair: the test writes to the master, the port opens the slave's path.
struct PtyPair {
  // If openpty fails, path stays empty and master keeps -1, which the tests check before they use
  // the pair. The slave descriptor is closed because only its path is needed: the port opens a
  // descriptor of its own.
  PtyPair() {
    int slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    ::close(slave);
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string path;
};

TEST(SerialPort, OpenRefusesMissingPathsAndPlainFiles) {
  platform::SerialPort port;
  EXPECT_FALSE(port.open("/dev/serial-test-no-such-port"));
  EXPECT_EQ(port.last_error(), ENOENT);
  EXPECT_FALSE(port.is_open());
  EXPECT_FALSE(port.open("/etc/hostname"));
  EXPECT_FALSE(port.is_open());
  EXPECT_FALSE(port.configure(4800));
  // Starts at 7 so that the zero expected below proves the failed read cleared it.
  size_t count = 7;
  char byte = 0;
  EXPECT_EQ(port.read(&byte, 1, 10, &count), platform::SerialRead::kFailed);
  EXPECT_EQ(count, 0u);
}

TEST(SerialPort, ConfiguresRaw8N1AtTheSpeed) {
  PtyPair pty;
  ASSERT_GE(pty.master, 0);
  platform::SerialPort port;
  ASSERT_TRUE(port.open(pty.path));
  struct Case {
    int32_t baud;
    speed_t code;
  };
  for (const Case& c : {Case{4800, B4800}, Case{9600, B9600}, Case{115200, B115200}}) {
    ASSERT_TRUE(port.configure(c.baud)) << c.baud;
    termios t{};
    // On Linux the master reports the terminal settings of the slave side, so this sees what
    // configure() set on the port's own descriptor.
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.code) << c.baud;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(platform::serial_port_speed(port.fd()), static_cast<uint32_t>(c.baud));
  }
  // 14400 has no constant of its own.
  ASSERT_TRUE(port.configure(14400));
  EXPECT_EQ(platform::serial_port_speed(port.fd()), 14400u);
  EXPECT_FALSE(port.configure(0));
}

TEST(SerialPort, ReadsWaitForAFirstByteAndFailWhenTheDeviceGoes) {
  PtyPair pty;
  ASSERT_GE(pty.master, 0);
  platform::SerialPort port;
  ASSERT_TRUE(port.open(pty.path));
  ASSERT_TRUE(port.configure(4800));
  char buffer[256];
  size_t count = 0;
  const uint32_t start = platform::tick_count();
  EXPECT_EQ(port.read(buffer, sizeof(buffer), 100, &count), platform::SerialRead::kNoData);
  // The unsigned difference stays right if the tick counter wraps during the wait. The bound is 10
  // below the timeout to allow for coarse ticks.
  EXPECT_GE(platform::tick_count() - start, 90u);
  EXPECT_EQ(count, 0u);

  // Longer than the 256-byte buffer, so at least two reads are needed to fetch it.
  const std::string text(300, 'x');
  ASSERT_EQ(::write(pty.master, text.data(), text.size()), 300);
  size_t total = 0;
  // A read may return fewer bytes than asked for, so the counts are summed. A timeout ends the
  // test through the assertion instead of looping on.
  while (total < 300) {
    ASSERT_EQ(port.read(buffer, 256, 1000, &count), platform::SerialRead::kData);
    ASSERT_LE(count, 256u);
    total += count;
  }
  EXPECT_EQ(total, 300u);

  ::close(pty.master);
  // Keeps the destructor from closing the same number again, which could by then belong to another
  // descriptor.
  pty.master = -1;
  // With the master closed the slave is hung up. That must come back as a failure, not as a quiet
  // line with no data.
  EXPECT_EQ(port.read(buffer, sizeof(buffer), 1000, &count), platform::SerialRead::kFailed);
  EXPECT_NE(port.last_error(), 0);
  port.close();
  EXPECT_FALSE(port.is_open());
}

TEST(SerialPort, ListsSerialDevicesUnderInjectedRoots) {
  const storage_test::temp_dir_t folder;  // removed however the test ends
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path root = folder.path();
  const auto dev = root / "dev";
  const auto sys = root / "sys";
  std::filesystem::create_directories(dev / "serial" / "by-id");
  for (const char* name : {"ttyUSB0", "ttyUSB10", "ttyACM1", "rfcomm0", "ttyAMA0", "ttyS0", "ttyS1", "ttyS2", "tty1",
                           "ttyUSB", "ttyUSBx", "console", "serial/by-id/usb-Receiver_GPS-if00-port0"})
    std::ofstream(dev / name).put('\n');
  // A ttyS port is listed by its type file: ttyS0 with 4 is expected, ttyS1 with 0 is not, and
  // neither is ttyS2, which has no type file.
  const std::pair<const char*, const char*> types[] = {{"ttyS0", "4\n"}, {"ttyS1", "0\n"}};
  for (const auto& [name, type] : types) {
    std::filesystem::create_directories(sys / "class" / "tty" / name);
    std::ofstream(sys / "class" / "tty" / name / "type") << type;
  }
  const std::string d = dev.string();
  // The order is that of plain strings over the whole path, so "serial/..." falls between rfcomm0
  // and ttyACM1. Names without a number, such as ttyUSB and ttyUSBx, are left out, as are tty1 and
  // console.
  const std::vector<std::string> expected = {
      d + "/rfcomm0", d + "/serial/by-id/usb-Receiver_GPS-if00-port0", d + "/ttyACM1", d + "/ttyAMA0", d + "/ttyS0",
      d + "/ttyUSB0", d + "/ttyUSB10"};
  EXPECT_EQ(platform::list_serial_ports({d, sys.string()}), expected);
  EXPECT_TRUE(platform::list_serial_ports({(root / "none").string(), sys.string()}).empty());
  std::filesystem::remove_all(root);
}

}  // namespace
