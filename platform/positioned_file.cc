#include "platform/positioned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace platform {

PositionedFile* PositionedFile::Open(const char* utf8_path, int flags) {
  if (utf8_path == nullptr) return nullptr;
  const int fd = ::open(utf8_path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto* f = new (std::nothrow) PositionedFile(fd);
  if (f == nullptr) ::close(fd);
  return f;
}

PositionedFile::~PositionedFile() { Close(); }

bool PositionedFile::Close() {
  if (fd_ < 0) return true;
  const int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

size_t PositionedFile::Read(void* out_bytes, size_t want) {
  auto* out = static_cast<uint8_t*>(out_bytes);
  size_t got = 0;
  while (got < want && fd_ >= 0) {
    if (pos_ >= buffer_at_ && pos_ - buffer_at_ < buffer_len_) {
      const size_t from = static_cast<size_t>(pos_ - buffer_at_);
      const size_t n = std::min(want - got, buffer_len_ - from);
      std::memcpy(out + got, buffer_.data() + from, n);
      got += n;
      pos_ += n;
      continue;
    }
    if (pos_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    // Large reads go straight into the caller's memory.
    const bool direct = want - got >= kBufferBytes;
    if (!direct && buffer_.empty()) buffer_.resize(kBufferBytes);
    ssize_t r;
    do {
      r = direct ? ::pread(fd_, out + got, want - got, static_cast<off_t>(pos_))
                 : ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(pos_));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) break;
    if (direct) {
      got += static_cast<size_t>(r);
      pos_ += static_cast<uint64_t>(r);
    } else {
      buffer_at_ = pos_;
      buffer_len_ = static_cast<size_t>(r);
    }
  }
  return got;
}

size_t PositionedFile::Write(const void* bytes, size_t want) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < want && fd_ >= 0) {
    if (pos_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t r;
    do {
      r = ::pwrite(fd_, in + done, want - done, static_cast<off_t>(pos_));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) break;
    // Keep the buffered bytes those written replace.
    const uint64_t from = std::max(pos_, buffer_at_);
    const uint64_t to = std::min(pos_ + static_cast<uint64_t>(r), buffer_at_ + buffer_len_);
    if (from < to) std::memcpy(buffer_.data() + (from - buffer_at_), in + done + (from - pos_), static_cast<size_t>(to - from));
    done += static_cast<size_t>(r);
    pos_ += static_cast<uint64_t>(r);
  }
  return done;
}

bool PositionedFile::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<int64_t>(pos_);
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    base = static_cast<int64_t>(st.st_size);
  } else if (whence != SEEK_SET) {
    return false;
  }
  if (offset > std::numeric_limits<int64_t>::max() - base) return false;
  const int64_t to = base + offset;
  if (to < 0) return false;
  pos_ = static_cast<uint64_t>(to);
  return true;
}

}  // namespace platform
