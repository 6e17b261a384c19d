#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace platform {

namespace {

// Where the bytes for a path go, found by following its links one by one.
struct Route {
  int error = 0;         // why the path cannot be written at all (EISDIR, ELOOP, ...)
  bool in_place = false;
  int own_fd = -1;       // one of this process's descriptors that the path names
  std::string target;    // the file made or opened: the end of the chain of links
};

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `folder` is a process's table of open files (/proc/PID/fd, /proc/PID/task/TID/fd,
// also reached as /proc/self/fd or /dev/fd); `own`: this process's.
bool is_open_file_table(const std::string& folder, bool* own) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string r(real);
  std::free(real);
  if (r.rfind("/proc/", 0) != 0 || r.size() < 9 || r.compare(r.size() - 3, 3, "/fd") != 0) return false;
  const std::string pid = r.substr(6, r.find('/', 6) - 6);
  *own = pid == std::to_string(::getpid());
  return true;
}

// A link is followed one step at a time, so that a link into a process's open files is
// seen as such: its text ("pipe:[4026]", a deleted file's name) is no path to make a file
// beside.
Route route_of(const std::string& path) {
  Route route;
  if (path.empty()) {
    route.error = ENOENT;
    return route;
  }
  std::string at = path;
  struct stat st {};
  for (int hop = 0;; ++hop) {
    if (hop > 40) {
      route.error = ELOOP;
      return route;
    }
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) route.error = errno;
      route.target = at;  // a new file (a missing folder is told when the file is made)
      return route;
    }
    if (!S_ISLNK(st.st_mode)) break;
    const std::string folder = folder_of(at);
    bool own = false;
    if (is_open_file_table(folder, &own)) {
      route.in_place = true;
      route.target = at;
      if (own) {
        const std::string number = at.substr(at.rfind('/') + 1);
        char* end = nullptr;
        const long fd = std::strtol(number.c_str(), &end, 10);
        if (!number.empty() && *end == 0 && fd >= 0 && fd <= INT_MAX) route.own_fd = static_cast<int>(fd);
      }
      return route;
    }
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text - 1);
    if (n < 0) {
      route.error = errno;
      return route;
    }
    const std::string link(text, static_cast<size_t>(n));
    at = !link.empty() && link.front() == '/' ? link : folder + "/" + link;
  }
  route.target = at;
  if (S_ISDIR(st.st_mode)) route.error = EISDIR;
  else if (!S_ISREG(st.st_mode)) route.in_place = true;
  return route;
}

// Makes a new file beside `target` (".NAME.XXXXXX" in its folder), open for writing; the
// descriptor, or -1 with errno set. With `mode` kUserFileMode the file gets 0666 less the
// umask, as any new file does; else exactly `mode`.
int make_beside(const std::string& target, int mode, std::string* made) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // Long names are shortened so that the new file's name stays within a folder's limit.
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "." + name + ".";
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode == kUserFileMode ? 0666 : 0600);
    if (fd >= 0) {
      if (mode != kUserFileMode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        return -1;
      }
      *made = std::move(path);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Opens a device or a pipe for writing without waiting: a pipe that no program reads is
// refused at once (ENXIO) instead of holding the caller until a reader comes. The writes
// then wait as any write does.
int open_in_place(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

bool OutputFile::Open(const std::string& path, int mode) {
  Abort();
  error_ = 0;
  in_place_ = false;
  const Route route = route_of(path);
  if (route.error != 0) {
    error_ = route.error;
    return false;
  }
  if (route.in_place) {
    // Written as it is: opened without being made or emptied.
    fd_ = route.own_fd >= 0 ? ::fcntl(route.own_fd, F_DUPFD_CLOEXEC, 0) : open_in_place(route.target);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
    in_place_ = true;
    return true;
  }
  fd_ = make_beside(route.target, mode, &temp_);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  target_ = route.target;
  return true;
}

void OutputFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : -1;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0) Fail(EBADF);
  if (error_ != 0) return false;
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

bool OutputFile::Commit() {
  if (fd_ < 0) Fail(EBADF);
  // A device or a pipe has nothing to sync (fsync refuses them); a new file is on disk
  // before it takes the target's name.
  if (!in_place_ && fd_ >= 0 && error_ == 0 && ::fsync(fd_) != 0) Fail(errno);
  Close();
  if (!temp_.empty()) {
    if (error_ == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    if (error_ != 0) ::unlink(temp_.c_str());
    temp_.clear();
  }
  return error_ == 0;
}

void OutputFile::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

std::string OutputFile::reason() const { return output_error_text(error_); }

int output_error(const std::string& path) {
  const Route route = route_of(path);
  if (route.error != 0) return route.error;
  if (route.in_place) {
    if (route.own_fd >= 0) {
      const int flags = ::fcntl(route.own_fd, F_GETFL);
      return flags < 0 || (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
    }
    return ::access(route.target.c_str(), W_OK) == 0 ? 0 : errno;
  }
  struct stat st {};
  const std::string folder = folder_of(route.target);
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Whether the folder takes a new file is tried with one made and removed at once: its
  // mode alone does not say it (root writes where the mode forbids, a file system may refuse
  // what the mode allows).
  std::string probe;
  const int fd = make_beside(route.target, kUserFileMode, &probe);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

std::string output_error_text(int error) {
  if (error == EISDIR) return "a folder";
  if (error == -1) return "the file could not be written";
  return std::strerror(error);
}

OutputReason output_reason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return OutputReason::kNoSpace;
    case EFBIG: return OutputReason::kTooLarge;
    case EACCES:
    case EPERM: return OutputReason::kPermission;
    case EROFS: return OutputReason::kReadOnly;
    case ENXIO:
    case EPIPE: return OutputReason::kNoReader;
    default: return OutputReason::kOther;
  }
}

std::string write_output(const std::string& path, std::span<const uint8_t> bytes, int mode) {
  OutputFile out;
  if (out.Open(path, mode)) {
    out.Write(bytes);
    if (out.Commit()) return {};
  }
  return out.reason();
}

}  // namespace platform
