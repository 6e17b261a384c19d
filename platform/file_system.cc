#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<FileAttributes> file_attributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileAttributes a;
  a.is_directory = S_ISDIR(st.st_mode);
  a.read_only = ::access(path.c_str(), W_OK) != 0;
  a.size = a.is_directory ? 0 : static_cast<uint64_t>(st.st_size);
  a.modified_unix_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return a;
}

bool file_exists(const std::string& path) { return file_attributes(path).has_value(); }

bool is_directory(const std::string& path) {
  auto a = file_attributes(path);
  return a && a->is_directory;
}

}  // namespace platform
