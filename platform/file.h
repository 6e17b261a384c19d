// Buffered files (C stdio) opened by UTF-8 or UTF-16 paths.
//
// Modes are fopen's ("rb", "wb", "ab", ...). Files are opened close-on-exec. A folder is
// never opened as a file (stdio on Linux would open it and fail only on reading).
// Positions are 64-bit; callers with narrower positions check before narrowing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class File {
 public:
  enum class Origin { kBegin, kCurrent, kEnd };

  File() = default;
  File(const std::string& utf8_path, const char* mode) { open(utf8_path, mode); }
  ~File() { close(); }
  File(File&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes any open file first. False when the file cannot be opened.
  bool open(const std::string& utf8_path, const char* mode);
  bool open(std::u16string_view path, const char* mode);
  // Opens a copy of the descriptor `fd` (the caller keeps its own) with fdopen's `mode`,
  // at the descriptor's offset; nothing is made or emptied. False when it cannot be.
  bool open_descriptor(int fd, const char* mode);
  bool is_open() const { return file_ != nullptr; }
  // False when buffered data could not be written out.
  bool close();

  // Short counts mean end of file or an error; 0 when not open.
  size_t read(void* buffer, size_t n);
  size_t write(const void* bytes, size_t n);
  bool seek(int64_t offset, Origin origin);
  int64_t tell() const;  // -1 when not open
  bool flush();
  bool has_error() const;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace platform
