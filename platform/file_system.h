// File existence and attributes on UTF-8 paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileAttributes {
  bool is_directory = false;
  bool read_only = false;       // no write permission for the current user
  uint64_t size = 0;            // bytes; 0 for a folder
  int64_t modified_unix_ms = 0; // last write, milliseconds since 1970-01-01 UTC
};

// The attributes of the file or folder at `path`, or nothing when it does not exist
// or cannot be examined.
std::optional<FileAttributes> file_attributes(const std::string& path);
bool file_exists(const std::string& path);   // a file or a folder
bool is_directory(const std::string& path);

// An open file descriptor, closed when the holder ends (-1: none).
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The absolute path with every symbolic link, "." and ".." resolved, or nothing when a part
// of it does not exist or cannot be searched.
std::optional<std::string> resolved_path(const std::string& path);
// Whether the resolved path `path` is the resolved folder `folder` or lies below it.
bool path_within(const std::string& path, const std::string& folder);

// Opens `relative` (components separated by "/"; empty and "." components skipped) below
// the folder open as `folder_fd`, in one step that cannot leave it: no component may be a
// symbolic link or "..", whatever the folders hold while the open runs (the kernel's
// beneath-only resolution, else a walk that opens each folder with O_NOFOLLOW relative to
// the one before). `flags` are open flags for the last component; O_NOFOLLOW and
// O_CLOEXEC are added. The descriptor, or -1 with errno set: ELOOP for a link, EXDEV for
// "..", or an absolute path, ENOENT and ENOTDIR as open gives them.
int open_beneath(int folder_fd, const std::string& relative, int flags);
// The walk alone (what open_beneath does where the kernel lacks the beneath-only open).
int open_beneath_walk(int folder_fd, const std::string& relative, int flags);

// A small file read whole: settings, skins and other files the program reads at start-up.
// The file is opened without blocking and read only when it is a regular file of at most
// `max_bytes` bytes, so that a FIFO, a device or a huge file at the path ends in an error at
// once instead of holding the start-up.
enum class SmallFileStatus {
  kRead,
  kMissing,     // nothing at the path
  kNotRegular,  // a folder, FIFO, socket or device
  kTooLarge,    // more than the limit
  kUnreadable,  // could not be opened or read
};

struct SmallFile {
  SmallFileStatus status = SmallFileStatus::kUnreadable;
  std::string bytes;  // the whole file when `status` is kRead
};

SmallFile read_small_file(const std::string& path, size_t max_bytes);

}  // namespace platform
