// Format: doc/file-format.md, sections 'Paged storage file' and 'Hashed key/value file'.
// Page back ends of the storage file.
//
// A storage file is a sequence of fixed-size pages. It lies either as plain pages end to end
// in a file (`basic_file_io_t`, back-end kind 1) or as the records of a hashed key/value file
// (`gdbm_file_io_t`, kind 2, see db/file/hash_file.h). Either may begin at a base offset
// inside a host file; every position inside the database is relative to that base.
//
// Plain page file (kind 1):
//   page n        file position base + n * page size (64-bit), page size bytes
//   page 0        the main page: bytes 16..19 "STRG", big-endian u32 at 20 the format
//                 version (8), big-endian u32 at 40 the page size (0 = keep the current one)
//
// Hashed key/value file (kind 2), block size 16384:
//   record key    the page number as 4 bytes, little-endian i32
//   record data   the 16-byte page header and the used payload (used + 16 bytes)
//
// Read-only by default: `open` without `create` opens the file read-only and never creates a
// file or a folder; a missing file fails. Only `make_writable`, which the storage calls on its
// first write, reopens the file for writing. No read operation makes a back end writable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/str.h"

namespace qzd {

struct hashfile_t;

// Back-end kinds, as `locate_storage` reports them and the storage's parameters name them.
inline constexpr int32_t kStorageKindNone = 0;
inline constexpr int32_t kStorageKindPaged = 1;   // plain page file, basic_file_io_t
inline constexpr int32_t kStorageKindHashed = 2;  // hashed key/value file, gdbm_file_io_t

// The page size every back end starts with.
inline constexpr int32_t kDefaultPageSize = 8192;
// The base offset that asks `basic_file_io_t::open` to find the main page by scanning.
inline constexpr int64_t kScanForBase = -1;

// Abstract page back end. The storage object is its only caller and holds the storage lock
// around every call; a back end takes no lock of its own.
class basic_io_t {
 public:
  virtual ~basic_io_t() = default;

  // Opens the database at `path` whose first byte lies at `base` (kScanForBase: find it).
  // Without `create` the file is opened read-only and must exist. With `create` a missing
  // file (and its folder) is created; an existing file is opened as it is. False when no
  // file could be opened.
  virtual bool open(std::u16string_view path, int32_t page_size, int64_t base, bool create) = 0;
  // Reopens the file for writing. True when writable afterwards; raises the engine error
  // "this file is read only" or "Can't reopen file " when the file cannot be reopened for
  // writing (the back end then stays open read-only when it can).
  virtual bool make_writable() = 0;
  virtual bool is_writable() const = 0;
  // Makes room for one more page behind `page_count` pages; returns its page number.
  virtual uint32_t append_page(uint32_t page_count) = 0;
  // Reads page `page` into `buffer` of `capacity` bytes; `*length` receives the page's
  // length. False when the page cannot be read or does not fit the buffer.
  virtual bool read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) = 0;
  // Writes page `page` from `buffer`, whose header says `used` payload bytes are in use. The
  // plain back end writes the whole page, the hashed one the header and the used payload.
  virtual bool write_page(uint32_t page, const void* buffer, int32_t used) = 0;
  // Commits written data. False when nothing is open.
  virtual bool sync() = 0;
  virtual bool close() = 0;
  // What the open file really holds, so that numbers read from it can be checked: the
  // pages it can hold (no page number at or above this exists) and its bytes behind the
  // base. Both come from the file itself, never from a count stored in it; 0 when closed.
  virtual uint32_t page_bound() = 0;
  virtual int64_t stored_bytes() = 0;
};

// Pages laid end to end in a plain file.
class basic_file_io_t : public basic_io_t {
 public:
  basic_file_io_t() = default;
  ~basic_file_io_t() override;
  basic_file_io_t(const basic_file_io_t&) = delete;
  basic_file_io_t& operator=(const basic_file_io_t&) = delete;

  // Without `create`: a base of kScanForBase scans the first 60,000 blocks of 512 bytes for
  // the main page; then page 0 is read and its version checked. A wrong version rescans the
  // file once from offset 0, then raises "storage::illegal file version". A page size stored
  // in the main page is adopted. With `create` nothing is read.
  bool open(std::u16string_view path, int32_t page_size, int64_t base, bool create) override;
  bool make_writable() override;
  bool is_writable() const override { return writable_; }
  // The page number behind the last whole page of the file; it writes a zeroed page there.
  uint32_t append_page(uint32_t page_count) override;
  // A short read inside the file is retried up to 9 times after sleeps of 1, 2, 4 ... 256 ms;
  // a read at file offset 0, and one that reaches the end of the file, is not retried.
  bool read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) override;
  bool write_page(uint32_t page, const void* buffer, int32_t used) override;
  bool sync() override;
  bool close() override;
  // Whole pages between the base and the end of the file.
  uint32_t page_bound() override;
  int64_t stored_bytes() override;

  int32_t page_size() const { return page_size_; }
  int64_t base() const { return base_; }
  const sunvex::str_t& path() const { return path_; }

 protected:
  // The file operations below the page logic; tests replace them to pin the retry rule.
  // Reads up to `n` bytes at `position`; the count read, or -1.
  virtual int64_t read_at(int64_t position, void* buffer, int64_t n);
  // The current size of the open file, or -1.
  virtual int64_t file_size();
  virtual void sleep_ms(uint32_t ms);

 private:
  bool read_main_page_version(uint32_t* version, uint32_t* stored_page_size);
  bool reopen(bool writable);

  int fd_ = -1;
  int32_t page_size_ = kDefaultPageSize;
  int64_t base_ = 0;
  bool writable_ = false;
  sunvex::str_t path_;
};

// Pages stored as records of a hashed key/value file.
class gdbm_file_io_t : public basic_io_t {
 public:
  gdbm_file_io_t() = default;
  ~gdbm_file_io_t() override;
  gdbm_file_io_t(const gdbm_file_io_t&) = delete;
  gdbm_file_io_t& operator=(const gdbm_file_io_t&) = delete;

  // Opens the hashed file at `base` as a reader; with `create` and no file yet, creates a
  // new one (which is then writable). An existing file that is not a hashed file is never
  // overwritten.
  bool open(std::u16string_view path, int32_t page_size, int64_t base, bool create) override;
  bool make_writable() override;
  bool is_writable() const override { return writable_; }
  // Records need no position: the page number is `page_count` itself.
  uint32_t append_page(uint32_t page_count) override { return page_count; }
  // False when the record is missing or longer than `capacity`.
  bool read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) override;
  // Stores the first used + 16 bytes of `buffer` under the page number, replacing a record.
  bool write_page(uint32_t page, const void* buffer, int32_t used) override;
  // Clears the hashed file's error state; nothing is flushed here (every store syncs).
  bool sync() override;
  bool close() override;
  // The hashed file's record count (one record per page; page numbers are dense from 0).
  uint32_t page_bound() override;
  int64_t stored_bytes() override;

  int32_t page_size() const { return page_size_; }
  int64_t base() const { return base_; }
  const sunvex::str_t& path() const { return path_; }

  // The block size of hashed files this back end creates.
  static constexpr int32_t kBlockSize = 16384;

 private:
  int32_t page_size_ = kDefaultPageSize;
  int64_t base_ = 0;
  bool writable_ = false;
  sunvex::str_t path_;
  hashfile_t* file_ = nullptr;
};

// The fatal-error callback of the hashed back end: raises the engine error
// "GDBM fatal error".
[[noreturn]] void hashfile_fatal_error(const char* message);

}  // namespace qzd
