// A temporary folder with dev/ and sys/ for the serial-port listing of the settings window:
// plain files, or links to pseudo-terminals that play receivers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/serial_port.h"
#include "tests/support/storage_file_fixtures.h"

namespace mapwindow_test {

// Keeps one throwaway directory tree on disk and hands out its two branches as the roots of a port
// listing, so a test plugs or unplugs a port by creating or removing an entry under dev/.
class PortRoots {
 public:
  PortRoots() {
    std::string pattern = storage_test::temp_root() + "/props_ports_XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs the string's writable buffer.
    root_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "dev");
    std::filesystem::create_directories(root_ / "sys");
  }
  // Links are removed without following them, so their targets stay.
  ~PortRoots() { std::filesystem::remove_all(root_); }
  // A copy's destructor would delete the folder while the original still uses it.
  PortRoots(const PortRoots&) = delete;
  PortRoots& operator=(const PortRoots&) = delete;

  void AddFile(const char* name) { std::ofstream(root_ / "dev" / name).put('\n'); }
  void AddLink(const char* name, const std::string& target) {
    std::filesystem::create_symlink(target, root_ / "dev" / name);
  }
  // With "ttyS0" and "0\n" this writes sys/class/tty/ttyS0/type, which makes the listing drop
  // dev/ttyS0 as a placeholder.
  void SetUartType(const char* name, const char* type) {
    std::filesystem::create_directories(root_ / "sys" / "class" / "tty" / name);
    std::ofstream(root_ / "sys" / "class" / "tty" / name / "type") << type;
  }
  platform::SerialPortRoots roots() const { return {(root_ / "dev").string(), (root_ / "sys").string()}; }
  std::string dev(const char* name) const { return (root_ / "dev" / name).string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace mapwindow_test
