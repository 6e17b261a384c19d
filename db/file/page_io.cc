/*
 * Moves whole pages between memory and a storage file through one of two back ends: positional
 * reads and writes on a plain file, or fetches and stores in a hashed file keyed by page number.
 * Both open an existing file as a reader and become writers through make_writable; a hashed file
 * that open has just created is writable at once. In the plain back end base_ and page_size_
 * decide where each page lies, so open settles both before it returns, and page reads and writes
 * turn a page number into a position through page_position.
 */
#include "db/file/page_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/engine_error.h"
#include "db/file/file_signatures.h"
#include "db/file/hash_file.h"
#include "db/file/page_format.h"
#include "db/file/storage_locator.h"

namespace qzd {
namespace {

// Main-page fields the plain back end reads (big-endian u32).
constexpr int32_t kMainPageVersionOffset = 20;
constexpr int32_t kMainPagePageSizeOffset = 40;
// The sum is 44: the last field read here, the page size, starts at byte 40 and takes 4 bytes.
constexpr int32_t kMainPageMinSize = kPageHeaderSize + static_cast<int32_t>(kMainPageUsed);  // header and fields

// All nine sleeps together make a caller wait up to 511 ms for one page.
constexpr int kReadRetries = 9;  // after sleeps of 1, 2, 4 ... 256 ms

// The file position of page `page`, or -1 when it lies before the file or overflows.
int64_t page_position(int64_t base, uint32_t page, int32_t page_size) {
  int64_t position = 0;
  // The product cannot overflow, with a factor below 2^32 and one below 2^31, so only adding the
  // base needs the check. With base 512 and a page size of 8192, page 3 lies at 512 + 24576 =
  // 25088.
  if (page_size <= 0 || __builtin_add_overflow(base, int64_t{page} * page_size, &position) ||
      position < 0)
    return -1;
  return position;
}

}  // namespace

// --- basic_file_io_t -------------------------------------------------------------------------

basic_file_io_t::~basic_file_io_t() { close(); }

// False means that no file could be opened. A file that opens but has no fitting main page raises
// an error instead.
bool basic_file_io_t::open(std::u16string_view path, int32_t page_size, int64_t base,
                           bool create) {
  close();
  path_ = sunvex::str_t(path);
  const std::string file = storage_file_path(path);
  if (create) prepare_storage_directory(path);
  fd_ = open_storage_file(file, O_RDONLY);
  // O_EXCL lets the creation fail if the file has appeared since the first attempt, so its content
  // is not taken for a new file.
  if (fd_ < 0 && create) fd_ = open_storage_file(file, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd_ < 0) return false;

  base_ = base;
  if (create) {
    // A created file takes the caller's page size. An existing one goes by its main page or, where
    // that states 0, by the size this object already holds.
    page_size_ = page_size;
    if (base_ == kScanForBase) base_ = 0;
    return true;
  }

  // The main page is looked for at the given base; a wrong version there rescans the file
  // once from its start.
  for (int attempt = 0;; ++attempt) {
    if (base_ == kScanForBase) {
      int64_t found = 0;
      int32_t kind = 0;
      // A scan that finds nothing falls back to base 0, where the version check below then
      // decides.
      base_ = scan_for_storage(fd_, kMainPageBlockLimit, true, &found, &kind) ? found : 0;
    }
    uint32_t version = 0, stored_page_size = 0;
    if (read_main_page_version(&version, &stored_page_size) && version == kMainPageVersion) {
      if (stored_page_size != 0) {
        if (!is_valid_page_size(stored_page_size)) raise_error("storage::illegal page size");
        page_size_ = static_cast<int32_t>(stored_page_size);
      }
      // The main page must then be there whole, at the size it states.
      const int64_t size = file_size();
      // With base 512 and a page size of 8192, the file must have at least 8704 bytes.
      if (size < 0 || size - base_ < page_size_) raise_error("storage::illegal file version");
      return true;
    }
    // The second pass has already used a scanned base, and another scan would bring nothing new.
    if (attempt == 1) raise_error("storage::illegal file version");
    base_ = kScanForBase;
  }
}

// Reads the fields of page 0 that state the version and the page size. Only those bytes
// must exist: the size page 0 is looked for with may exceed a small file of small pages.
// A main page whose fields cannot be read counts as version 0.
bool basic_file_io_t::read_main_page_version(uint32_t* version, uint32_t* stored_page_size) {
  // A page size below 44 could not hold the fields read here. The false result sends open to its
  // rescan.
  if (fd_ < 0 || page_size_ < kMainPageMinSize) return false;
  uint8_t page[kMainPageMinSize] = {};
  const int64_t position = page_position(base_, 0, page_size_);
  if (position < 0 || read_at(position, page, kMainPageMinSize) != kMainPageMinSize)
    std::fill(std::begin(page), std::end(page), uint8_t{0});
  *version = load_be32(page + kMainPageVersionOffset);
  *stored_page_size = load_be32(page + kMainPagePageSizeOffset);
  return true;
}

// Loops because pread may deliver less than asked for. An error after some bytes returns the count
// so far; -1 means that nothing was read. A count below n without an error means the end of the
// file.
int64_t basic_file_io_t::read_at(int64_t position, void* buffer, int64_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, p + done, static_cast<size_t>(n - done), position + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t basic_file_io_t::file_size() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void basic_file_io_t::sleep_ms(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool basic_file_io_t::read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) {
  *length = page_size_;
  // The length is already set here, so it tells the page size even when the buffer is too small or
  // the read fails.
  if (fd_ < 0 || capacity < page_size_) return false;
  const int64_t position = page_position(base_, page, page_size_);
  if (position < 0) return false;
  if (read_at(position, buffer, page_size_) == page_size_) return true;
  if (position == 0) return false;
  // A short read inside the file may be passing; one that the end of the file explains is
  // not retried.
  for (int retry = 0; retry < kReadRetries; ++retry) {
    const int64_t size = file_size();
    // The size is asked for again in each round, as the file may grow or shrink during a sleep.
    // With 16384 bytes and pages of 8192, position 8192 is still tried again, while 8193 gives up.
    if (size < 0 || position > size - page_size_) return false;
    sleep_ms(1u << retry);
    if (read_at(position, buffer, page_size_) == page_size_) return true;
  }
  return false;
}

// Writing behind the end of the file extends it, which the storage relies on when it reserves the
// pages of a new file by writing just the last one.
bool basic_file_io_t::write_page(uint32_t page, const void* buffer, int32_t used) {
  if (fd_ < 0 || !writable_) return false;
  const int64_t position = page_position(base_, page, page_size_);
  if (position < 0) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < page_size_) {
    const ssize_t put = ::pwrite(fd_, p + done, static_cast<size_t>(page_size_ - done), position + done);
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, or the loop could spin without progress.
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

uint32_t basic_file_io_t::append_page(uint32_t page_count) {
  const int64_t size = file_size();
  // The number comes from the file's size, not from page_count. A file of 20480 bytes with pages
  // of 8192 gives page 2, so the zeroed page overwrites the incomplete third one.
  const int64_t pages = size > base_ && page_size_ > 0 ? (size - base_) / page_size_ : 0;
  const auto page = static_cast<uint32_t>(pages);
  const std::vector<uint8_t> zero(static_cast<size_t>(page_size_ > 0 ? page_size_ : 0), 0);
  write_page(page, zero.data(), 0);
  return page;
}

// The old descriptor goes first, so a failure leaves fd_ at -1. The base and the page size stay as
// they are, since the same file is opened again.
bool basic_file_io_t::reopen(bool writable) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = open_storage_file(storage_file_path(path_.view()), writable ? O_RDWR : O_RDONLY);
  if (fd_ < 0 || !writable) return fd_ >= 0;
  // Writing excludes every other writer that locks the file.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool basic_file_io_t::make_writable() {
  if (writable_) return true;
  if (reopen(true)) {
    writable_ = true;
    return true;
  }
  // The failed attempt has closed the reader, so a new one is opened to keep reads working. The
  // message tells which state is left.
  if (reopen(false)) raise_error("this file is read only");
  raise_error("Can't reopen file ");
}

bool basic_file_io_t::sync() {
  if (fd_ < 0) return false;
  ::fsync(fd_);
  return true;
}

uint32_t basic_file_io_t::page_bound() {
  const int64_t bytes = stored_bytes();
  if (page_size_ <= 0 || bytes <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(bytes / page_size_, UINT32_MAX));
}

int64_t basic_file_io_t::stored_bytes() {
  const int64_t size = file_size();
  return size > base_ ? size - base_ : 0;
}

bool basic_file_io_t::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writable_ = false;
  return true;
}

// --- gdbm_file_io_t --------------------------------------------------------------------------

namespace {

constexpr int32_t kReaderFlags = kHashfileReader | kHashfileSync | kHashfileNoLock;      // 0x60
constexpr int32_t kWriterFlags = kHashfileWriter | kHashfileSync | kHashfileNoLock;      // 0x61
constexpr int32_t kNewFileFlags = kHashfileNew | kHashfileSync | kHashfileNoLock;        // 0x63
constexpr int32_t kFileMode = 0600;

// Shifts fix the byte order whatever the host's is: page 258 (0x102) becomes 02 01 00 00.
void page_key(uint32_t page, uint8_t key[4]) {
  for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(page >> (8 * i));
}

}  // namespace

[[noreturn]] void hashfile_fatal_error(const char* /*message*/) { raise_error("GDBM fatal error"); }

gdbm_file_io_t::~gdbm_file_io_t() { close(); }

bool gdbm_file_io_t::open(std::u16string_view path, int32_t page_size, int64_t base, bool create) {
  close();
  base_ = base;
  page_size_ = page_size;
  path_ = sunvex::str_t(path);
  writable_ = false;
  file_ = hashfile_open(path, base, kBlockSize, kReaderFlags, kFileMode, hashfile_fatal_error);
  if (file_ == nullptr && create) {
    // Only a missing or empty file is made new: an existing file that is not a hashed file
    // is never overwritten.
    const int32_t error = hashfile_error();
    struct stat st {};
    const bool missing = ::stat(storage_file_path(path).c_str(), &st) != 0 && errno == ENOENT;
    if ((error == kHashfileOpenError && missing) || error == kHashfileEmptyDatabase) {
      prepare_storage_directory(path);
      file_ = hashfile_open(path, base, kBlockSize, kNewFileFlags, kFileMode, hashfile_fatal_error);
      writable_ = file_ != nullptr;
    }
  }
  return file_ != nullptr;
}

bool gdbm_file_io_t::make_writable() {
  if (writable_) return true;
  if (file_ == nullptr) return false;
  hashfile_close(file_);
  const std::u16string_view path = path_.view();
  file_ = hashfile_open(path, base_, kBlockSize, kWriterFlags, kFileMode, hashfile_fatal_error);
  if (file_ != nullptr) {
    writable_ = true;
    return true;
  }
  // Stay open as a reader where possible, and say why writing is refused.
  file_ = hashfile_open(path, base_, kBlockSize, kReaderFlags, kFileMode, hashfile_fatal_error);
  if (file_ != nullptr) raise_error("this file is read only");
  raise_error("Can't reopen file ");
}

// The length is that of the stored record, which can be shorter than a page. The caller has to
// clear the rest of its buffer.
bool gdbm_file_io_t::read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) {
  if (file_ == nullptr) return false;
  uint8_t key[4];
  page_key(page, key);
  int32_t size = 0;
  if (hashfile_fetch_into(file_, key, 4, buffer, capacity, &size) != 0) return false;
  *length = size;
  return true;
}

bool gdbm_file_io_t::write_page(uint32_t page, const void* buffer, int32_t used) {
  constexpr int32_t kPageHeaderSize = 16;
  // The upper limit keeps used + 16 from overflowing in the store call.
  if (file_ == nullptr || used < 0 || used > INT32_MAX - kPageHeaderSize) return false;
  uint8_t key[4];
  page_key(page, key);
  return hashfile_store(file_, key, 4, buffer, used + kPageHeaderSize, kHashfileReplace) == 0;
}

bool gdbm_file_io_t::sync() {
  if (file_ == nullptr) return false;
  hashfile_clear_error();
  return true;
}

uint32_t gdbm_file_io_t::page_bound() {
  if (file_ == nullptr) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(hashfile_record_count(file_), UINT32_MAX));
}

int64_t gdbm_file_io_t::stored_bytes() { return file_ == nullptr ? 0 : hashfile_data_size(file_); }

bool gdbm_file_io_t::close() {
  if (file_ != nullptr) {
    hashfile_clear_error();
    hashfile_close(file_);
  }
  file_ = nullptr;
  writable_ = false;
  return true;
}

}  // namespace qzd
