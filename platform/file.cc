/*
 * Wraps one stdio stream, with a null pointer standing for a closed file. Both ways of opening
 * close the old stream first and store the new one only after the last check, so a failed open
 * leaves the object closed.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text_convert.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

bool File::open(const std::string& utf8_path, const char* mode) {
  close();
  // A NUL inside the path would end it early at c_str() and name another file.
  if (utf8_path.empty() || utf8_path.find('\0') != std::string::npos) return false;
  const std::string m = std::string(mode) + "e";  // close-on-exec
  std::FILE* f = std::fopen(utf8_path.c_str(), m.c_str());
  if (f == nullptr) return false;
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return false;
  }
  file_ = f;
  return true;
}

bool File::open_descriptor(int fd, const char* mode) {
  close();
  // The stream closes its own descriptor, so it gets a copy. The two share one file offset, and
  // reading here moves the caller's position as well.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  std::FILE* f = ::fdopen(copy, mode);
  if (f == nullptr) {
    ::close(copy);
    return false;
  }
  file_ = f;
  return true;
}

bool File::open(std::u16string_view path, const char* mode) { return open(utf16_to_utf8(path), mode); }

bool File::close() {
  if (file_ == nullptr) return true;
  const bool ok = std::fclose(file_) == 0;
  // fclose ends the stream even when it fails, so the pointer is dropped in both cases and never
  // closed twice.
  file_ = nullptr;
  return ok;
}

size_t File::read(void* buffer, size_t n) { return file_ != nullptr && n > 0 ? std::fread(buffer, 1, n, file_) : 0; }

size_t File::write(const void* bytes, size_t n) {
  return file_ != nullptr && n > 0 ? std::fwrite(bytes, 1, n, file_) : 0;
}

bool File::seek(int64_t offset, Origin origin) {
  if (file_ == nullptr) return false;
  const int whence = origin == Origin::kBegin ? SEEK_SET : origin == Origin::kCurrent ? SEEK_CUR : SEEK_END;
  return ::fseeko(file_, static_cast<off_t>(offset), whence) == 0;
}

int64_t File::tell() const { return file_ != nullptr ? static_cast<int64_t>(::ftello(file_)) : -1; }

bool File::flush() { return file_ != nullptr && std::fflush(file_) == 0; }

bool File::has_error() const { return file_ != nullptr && std::ferror(file_) != 0; }

}  // namespace platform
