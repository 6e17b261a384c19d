// A file read and written through positioned calls on a descriptor, with a read buffer of
// its own: a seek only moves the position, and reads that lie in the buffer make no system
// call (a stdio stream pays an lseek for every seek). Reading on from the buffer's end fills
// the whole buffer; a read elsewhere brings in only the pages it asks for. Writes that follow one another in the
// file (or overwrite the ones just made) are gathered, up to `kWriteBytes`, and reach the
// file in one call: before any read from the file, a seek from its end, a write elsewhere,
// and at `Close`; the read buffer takes their bytes at once. A gathered write that the file
// refuses makes every later write and the closing fail. Positions are 64-bit; a seek before
// the start fails, as fseek's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class PositionedFile {
 public:
  static constexpr size_t kBufferBytes = 32 * 1024;
  // What a read away from the buffered bytes brings in at least.
  static constexpr size_t kRandomBytes = 4 * 1024;
  static constexpr size_t kWriteBytes = 64 * 1024;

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
  // Writes the gathered bytes; false when the file refused them (now or before).
  bool Flush();
  // False when the gathered bytes could not be written or closing the descriptor failed.
  bool Close();

 private:
  explicit PositionedFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  uint64_t pos_ = 0;
  std::vector<uint8_t> buffer_;  // bytes of the file from buffer_at_, buffer_len_ of them
  uint64_t buffer_at_ = 0;
  size_t buffer_len_ = 0;
  // Bytes written but not yet in the file: `pending_len_` of them, from `pending_at_`.
  std::vector<uint8_t> pending_;
  uint64_t pending_at_ = 0;
  size_t pending_len_ = 0;
  bool write_failed_ = false;

  // One positioned write of every byte; false when the file takes fewer.
  bool WriteThrough(const uint8_t* in, size_t want, uint64_t at);
  // The read buffer takes the bytes written at `at`.
  void KeepInReadBuffer(const uint8_t* in, size_t n, uint64_t at);
};

}  // namespace platform
