#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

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

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> resolved_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool path_within(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

namespace {

// The components of a path below a folder (empty and "." ones left out), or false (errno
// EXDEV) for an absolute path or a ".." component.
bool beneath_parts(const std::string& relative, std::vector<std::string>& parts) {
  if (!relative.empty() && relative.front() == '/') {
    errno = EXDEV;
    return false;
  }
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    if (part == "..") {
      errno = EXDEV;
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return true;
}

}  // namespace

int open_beneath_walk(int folder_fd, const std::string& relative, int flags) {
  std::vector<std::string> parts;
  if (!beneath_parts(relative, parts)) return -1;
  if (parts.empty()) parts.push_back(".");
  // Each folder is opened relative to the descriptor of the one before, never by a path
  // from the top: a folder swapped for a link meanwhile fails its own open.
  int at = folder_fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (at != folder_fd) ::close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
  }
  const int fd = ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  if (at != folder_fd) ::close(at);
  errno = error;
  return fd;
}

int open_beneath(int folder_fd, const std::string& relative, int flags) {
  std::vector<std::string> parts;
  if (!beneath_parts(relative, parts)) return -1;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path = relative.empty() ? std::string(".") : relative;
  const long fd = ::syscall(SYS_openat2, folder_fd, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // A kernel without the call (or a filter that forbids it) gets the walk.
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return open_beneath_walk(folder_fd, relative, flags);
  return -1;
}

SmallFile read_small_file(const std::string& path, size_t max_bytes) {
  SmallFile out;
  if (path.empty()) {
    out.status = SmallFileStatus::kMissing;
    return out;
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    out.status = errno == ENOENT || errno == ENOTDIR ? SmallFileStatus::kMissing : SmallFileStatus::kUnreadable;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    out.status = SmallFileStatus::kNotRegular;
    return out;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    out.status = SmallFileStatus::kTooLarge;
    return out;
  }
  // Read at most one byte more than the limit: a file that grew since fstat is refused too.
  out.bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == out.bytes.size()) {
      if (done > max_bytes) break;
      out.bytes.resize(std::min(max_bytes + 1, done + 4096));
    }
    const ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      out.bytes.clear();
      out.status = SmallFileStatus::kUnreadable;
      return out;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done > max_bytes) {
    out.bytes.clear();
    out.status = SmallFileStatus::kTooLarge;
    return out;
  }
  out.bytes.resize(done);
  out.status = SmallFileStatus::kRead;
  return out;
}

}  // namespace platform
