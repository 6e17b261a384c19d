#include "platform/program_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::optional<std::string> program_path() {
  // readlink does not say how long the target is: grow the buffer until the result fits.
  for (size_t size = 256; size <= 65536; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace platform
