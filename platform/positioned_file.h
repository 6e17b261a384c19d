// A file read and written through positioned calls on a descriptor, with a read buffer of
// its own: a seek only moves the position, and reads that lie in the buffer make no system
// call (a stdio stream pays an lseek for every seek). Writes reach the file at once, and the
// buffer where it holds their bytes. Positions are 64-bit; a seek before the start fails, as
// fseek's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class PositionedFile {
 public:
  static constexpr size_t kBufferBytes = 32 * 1024;

  // `flags` are open(2)'s (O_CLOEXEC is added); null when the file cannot be opened.
  static PositionedFile* Open(const char* utf8_path, int flags);
  ~PositionedFile();
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;

  // Short counts mean end of file or an error.
  size_t Read(void* out, size_t want);
  size_t Write(const void* bytes, size_t want);
  // `whence` is SEEK_SET, SEEK_CUR or SEEK_END.
  bool Seek(int64_t offset, int whence);
  uint64_t Tell() const { return pos_; }
  // False when closing the descriptor failed.
  bool Close();

 private:
  explicit PositionedFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  uint64_t pos_ = 0;
  std::vector<uint8_t> buffer_;  // bytes of the file from buffer_at_, buffer_len_ of them
  uint64_t buffer_at_ = 0;
  size_t buffer_len_ = 0;
};

}  // namespace platform
