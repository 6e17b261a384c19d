// Byte streams: what readers of files (KML and KMZ import, skin archives, pictures inside
// archives) read through, and what writers of files write through.
//
// `DataStream` is a small abstract input stream with three implementations:
// - `FileInputStream`: a file opened for binary reading;
// - `MemoryInputStream`: a block of memory, borrowed or owned;
// - `SubRangeStream`: a window of another stream (a stored entry of a ZIP archive).
// `OutputStream` is the output side, implemented by `FileOutputStream`.
//
// All sizes and positions are 32-bit: a file larger than 2 GiB - 1 does not open. No stream
// operation throws; failures show as null streams, `IsOpen` false, short reads and seeks
// that answer false and leave the position where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/str.h"
#include "platform/file.h"

namespace sunvex {

class DataStream {
 public:
  virtual ~DataStream() = default;

  // Reads up to n bytes into `buffer`; returns the count read, 0 at the end, on an error or
  // for n <= 0.
  virtual int32_t Read(void* buffer, int32_t n) = 0;
  // Moves to `position`, counted from the start, or from the current position when
  // `from_current` is set.
  virtual bool Seek(int32_t position, bool from_current) = 0;
  virtual int32_t Size() const = 0;
  virtual int32_t Tell() const = 0;
  virtual str_t Name() const = 0;
};

// A file read through the C library.
class FileInputStream final : public DataStream {
 public:
  // Opens `path` for binary reading (an empty path opens nothing); the size is taken once.
  explicit FileInputStream(const str_t& path);
  // The same, reporting `name` from `Name` instead of the path (files of folder sources).
  FileInputStream(const str_t& path, const str_t& name);

  bool IsOpen() const { return file_.is_open(); }
  int32_t Read(void* buffer, int32_t n) override;
  // Seeking past the end is allowed, as with any file; a negative target or one beyond the
  // 32-bit range fails.
  bool Seek(int32_t position, bool from_current) override;
  int32_t Size() const override { return size_; }
  int32_t Tell() const override;
  str_t Name() const override { return name_; }
  const str_t& Path() const { return path_; }

 private:
  str_t path_;
  str_t name_;
  platform::File file_;
  int32_t size_ = 0;
};

// A block of memory, borrowed (the caller keeps it alive and unchanged while the stream
// lives) or owned by the stream.
class MemoryInputStream final : public DataStream {
 public:
  MemoryInputStream(const uint8_t* data, int32_t size, const str_t& name);
  MemoryInputStream(std::vector<uint8_t> data, const str_t& name);

  // Copies min(n, Size - Tell) bytes.
  int32_t Read(void* buffer, int32_t n) override;
  // A target before the start or beyond the size fails.
  bool Seek(int32_t position, bool from_current) override;
  int32_t Size() const override { return size_; }
  int32_t Tell() const override { return position_; }
  str_t Name() const override { return name_; }
  const uint8_t* Data() const { return data_; }
  bool OwnsData() const { return owns_; }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_;
  int32_t size_;
  int32_t position_ = 0;
  bool owns_;
  str_t name_;
};

// A window of `size` bytes of a parent stream, starting where the parent stands when the
// window is made. The parent is not owned and must outlive the window.
//
// The window keeps its own position and places the parent there before each read, so
// several windows of one parent (entries of one archive) can be read in turns.
class SubRangeStream final : public DataStream {
 public:
  SubRangeStream(DataStream* parent, int32_t size, const str_t& name);

  // Reads no further than the window's end.
  int32_t Read(void* buffer, int32_t n) override;
  // From the start: fails before 0 or beyond the end. From the current position: a target
  // beyond the end is cut to the end, one before 0 fails.
  bool Seek(int32_t position, bool from_current) override;
  int32_t Size() const override { return size_; }
  int32_t Tell() const override { return position_; }
  str_t Name() const override { return name_; }

 private:
  DataStream* parent_;
  int32_t start_;
  int32_t size_;
  int32_t position_ = 0;
  str_t name_;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;

  // Writes n bytes; returns the count written.
  virtual int32_t Write(const void* bytes, int32_t n) = 0;
  virtual bool Seek(int32_t position, bool from_current) = 0;
  virtual int32_t Tell() const = 0;
  virtual str_t Name() const = 0;
};

// A file written through the C library: created or emptied, or appended to.
class FileOutputStream final : public OutputStream {
 public:
  // Opens `path` with "ab" when `append` is set, else "wb" (an empty path opens nothing).
  // The size at open is recorded; the position is then the start of the file (writes in
  // append mode still go to the end).
  FileOutputStream(const str_t& path, bool append);

  bool IsOpen() const { return file_.is_open(); }
  int32_t Write(const void* bytes, int32_t n) override;
  bool Seek(int32_t position, bool from_current) override;
  int32_t Tell() const override;
  str_t Name() const override { return path_; }
  int32_t SizeAtOpen() const { return size_at_open_; }
  // Flushes and closes; false when buffered bytes could not be written.
  bool Close() { return file_.close(); }

 private:
  str_t path_;
  platform::File file_;
  int32_t size_at_open_ = 0;
};

}  // namespace sunvex
