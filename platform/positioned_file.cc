/*
 * Keeps one file position over two buffers, one of bytes read ahead and one of writes not yet
 * sent. A read sends the pending writes first, then takes from the read buffer or refills it. A
 * write joins the pending run or sends it and starts another, and patches the read buffer where
 * the two overlap. A refused write sets a flag that nothing clears.
 */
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

// The result is dropped here, so a caller that must know whether the last gathered writes arrived
// calls `Close` itself first.
PositionedFile::~PositionedFile() { Close(); }

bool PositionedFile::Close() {
  if (fd_ < 0) return !write_failed_;
  const bool flushed = Flush();
  const int r = ::close(fd_);
  fd_ = -1;
  return flushed && r == 0;
}

// pwrite may take fewer bytes than asked, so the loop goes on from the first byte not taken. After
// a false return, a leading part may already be in the file.
bool PositionedFile::WriteThrough(const uint8_t* in, size_t want, uint64_t at) {
  size_t done = 0;
  while (done < want && fd_ >= 0) {
    if (at + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t r;
    do {
      r = ::pwrite(fd_, in + done, want - done, static_cast<off_t>(at + done));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done == want;
}

// Copies only the overlap and never lengthens the buffer. With 100 bytes buffered from 4096, a
// write of 50 at 4180 overlaps from 4180 to 4196, so 16 bytes go to buffer offset 84.
void PositionedFile::KeepInReadBuffer(const uint8_t* in, size_t n, uint64_t at) {
  const uint64_t from = std::max(at, buffer_at_);
  const uint64_t to = std::min(at + static_cast<uint64_t>(n), buffer_at_ + buffer_len_);
  if (from < to) std::memcpy(buffer_.data() + (from - buffer_at_), in + (from - at), static_cast<size_t>(to - from));
}

bool PositionedFile::Flush() {
  if (pending_len_ > 0) {
    if (!write_failed_ && !WriteThrough(pending_.data(), pending_len_, pending_at_)) write_failed_ = true;
    // Emptied even after a failure: refused bytes are not tried again, and the flag carries the
    // failure on.
    pending_len_ = 0;
  }
  return !write_failed_;
}

size_t PositionedFile::Read(void* out_bytes, size_t want) {
  auto* out = static_cast<uint8_t*>(out_bytes);
  size_t got = 0;
  // What the file is asked for must hold the gathered writes.
  if (pending_len_ > 0 && !Flush()) return 0;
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
    // A read that goes on from the buffer's end fills the whole buffer; one elsewhere (the
    // records a spatial search finds, in no file order) only the pages it needs.
    const bool sequential = buffer_len_ > 0 && pos_ == buffer_at_ + buffer_len_;
    // Away from the buffer's end, a request for 100 bytes reads 4096 and one for 5000 reads 8192,
    // counted from the position itself.
    const size_t fill =
        sequential ? kBufferBytes : std::min(kBufferBytes, (want - got + kRandomBytes - 1) / kRandomBytes * kRandomBytes);
    ssize_t r;
    do {
      r = direct ? ::pread(fd_, out + got, want - got, static_cast<off_t>(pos_))
                 : ::pread(fd_, buffer_.data(), fill, static_cast<off_t>(pos_));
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
  if (fd_ < 0 || write_failed_ || want == 0) return 0;
  if (pos_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - want) return 0;
  // Next to (or over) the gathered bytes, and they stay within one gathering: kept.
  const bool joins = pending_len_ > 0 && pos_ >= pending_at_ && pos_ - pending_at_ <= pending_len_ &&
                     pos_ - pending_at_ + want <= kWriteBytes;
  // With 200 bytes pending from 1000, a write at 1100 or 1200 joins them; one at 1201 would leave
  // a gap, so the run is sent first.
  if (!joins) {
    if (!Flush()) return 0;
    if (want >= kWriteBytes) {
      if (!WriteThrough(in, want, pos_)) {
        write_failed_ = true;
        return 0;
      }
      KeepInReadBuffer(in, want, pos_);
      pos_ += want;
      return want;
    }
    if (pending_.empty()) pending_.resize(kWriteBytes);
    pending_at_ = pos_;
  }
  const size_t offset = static_cast<size_t>(pos_ - pending_at_);
  std::memcpy(pending_.data() + offset, in, want);
  // The maximum keeps an overwrite inside the run from shortening it: 50 bytes at offset 100 of
  // 200 leave the length at 200.
  pending_len_ = std::max(pending_len_, offset + want);
  KeepInReadBuffer(in, want, pos_);
  pos_ += want;
  return want;
}

bool PositionedFile::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<int64_t>(pos_);
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fd_ < 0 || !Flush() || ::fstat(fd_, &st) != 0) return false;
    base = static_cast<int64_t>(st.st_size);
  } else if (whence != SEEK_SET) {
    return false;
  }
  // Compared by subtraction, because the sum itself could overflow. A position past the end of the
  // file is accepted.
  if (offset > std::numeric_limits<int64_t>::max() - base) return false;
  const int64_t to = base + offset;
  if (to < 0) return false;
  pos_ = static_cast<uint64_t>(to);
  return true;
}

}  // namespace platform
