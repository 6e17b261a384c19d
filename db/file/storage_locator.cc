#include "db/file/storage_locator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/engine_error.h"
#include "db/file/file_signatures.h"
#include "db/file/hash_file.h"
#include "db/file/page_io.h"
#include "platform/text_convert.h"

namespace qzd {
namespace {

constexpr int32_t kSlotSize = 16;
constexpr int32_t kSlotsPerBlock = kScanBlockSize / kSlotSize;
// The scan reads this many bytes at a time: whole blocks, so no match straddles two reads
// (a match reads 8 bytes from a 16-byte position of its block, never past the block).
constexpr int64_t kScanChunk = 64 * 1024;

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The two signatures as little-endian word pairs, put together at run time.
struct signatures_t {
  uint32_t hashed_magic;
  uint32_t hashed_format;
  uint32_t page_tag;
  uint32_t page_version;  // big-endian 8 read as a little-endian word

  signatures_t()
      : hashed_magic(hashed_file_magic()),
        hashed_format(hashed_file_format_word()),
        page_tag(load_le32(main_page_tag().data())),
        page_version(__builtin_bswap32(kMainPageVersion)) {}
};

// Tests slots [first, end) of one block: 2 for a hashed-file header, 1 for a main page, 0
// for neither. A hashed-file header anywhere in the block wins; within a kind the first slot.
int match_block(const signatures_t& sig, const uint8_t* block, int first, int end,
                bool main_page_only, int* slot) {
  // Most blocks hold neither first word: one pass decides that.
  bool candidate = false;
  for (int j = first; j < end; ++j) {
    const uint32_t w = load_le32(block + j * kSlotSize);
    candidate |= (w == sig.hashed_magic) | (w == sig.page_tag);
  }
  if (!candidate) return 0;
  if (!main_page_only) {
    for (int j = first; j < end; ++j) {
      const uint8_t* p = block + j * kSlotSize;
      if (load_le32(p) == sig.hashed_magic && load_le32(p + 4) == sig.hashed_format) {
        *slot = j;
        return kStorageKindHashed;
      }
    }
  }
  for (int j = first; j < end; ++j) {
    const uint8_t* p = block + j * kSlotSize;
    if (load_le32(p) == sig.page_tag && load_le32(p + 4) == sig.page_version) {
      *slot = j;
      return kStorageKindPaged;
    }
  }
  return 0;
}

}  // namespace

int open_storage_file(const std::string& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int match_storage_header(const uint8_t* window, int* position) {
  static const signatures_t sig;
  int slot = 0;
  const int kind = match_block(sig, window, 0, kSlotsPerBlock, false, &slot);
  if (kind != 0) *position = slot * (kSlotSize / 4);
  return kind;
}

bool scan_for_storage(int fd, int32_t block_limit, bool main_page_only, int64_t* base,
                      int32_t* kind) {
  return scan_for_storage_from(fd, 0, block_limit, main_page_only, base, kind);
}

bool scan_for_storage_from(int fd, int64_t start, int32_t block_limit, bool main_page_only,
                           int64_t* base, int32_t* kind) {
  if (start < 0 || start % kSlotSize != 0) return false;
  const signatures_t sig;
  std::vector<uint8_t> buffer(static_cast<size_t>(kScanChunk));
  const int64_t limit = int64_t{std::max(block_limit, 0)} * kScanBlockSize;
  for (int64_t chunk = start; chunk < start + limit; chunk += kScanChunk) {
    const int64_t want = std::min(kScanChunk, start + limit - chunk);
    const int64_t got = pread_full(fd, buffer.data(), want, chunk);
    for (int64_t offset = 0; offset < got; offset += kScanBlockSize) {
      const int64_t in_block = std::min<int64_t>(kScanBlockSize, got - offset);
      if (in_block < 8) break;
      // Only slots whose 8 bytes lie inside the file; the file's first slot would put the
      // structure before the start of the file.
      const int end = static_cast<int>(std::min<int64_t>(kSlotsPerBlock, (in_block - 8) / kSlotSize + 1));
      const int first = chunk + offset == 0 ? 1 : 0;
      int slot = 0;
      const int found = match_block(sig, buffer.data() + offset, first, end, main_page_only, &slot);
      if (found != 0) {
        *base = chunk + offset + int64_t{slot} * kSlotSize - kSlotSize;
        *kind = found;
        return true;
      }
    }
    if (got < want) break;  // end of file
  }
  return false;
}

int locate_storage(const std::string& utf8_path, int64_t* base, int32_t* kind) {
  return locate_storage_from(utf8_path, 0, base, kind);
}

int locate_storage_from(const std::string& utf8_path, int64_t start, int64_t* base, int32_t* kind) {
  const int fd = open_storage_file(utf8_path, O_RDONLY);
  if (fd < 0) return -1;
  int64_t found_base = 0;
  int32_t found_kind = 0;
  const bool found = scan_for_storage_from(fd, start, kLocateBlockLimit, false, &found_base, &found_kind);
  ::close(fd);
  if (!found) return -1;
  *base = found_base;
  *kind = found_kind;
  return 0;
}

int locate_storage(std::u16string_view path, int64_t* base, int32_t* kind) {
  return locate_storage(storage_file_path(path), base, kind);
}

std::string storage_file_path(std::u16string_view path) {
  std::string utf8 = platform::utf16_to_utf8(path);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

void prepare_storage_directory(std::u16string_view path) {
  const std::filesystem::path folder = std::filesystem::path(storage_file_path(path)).parent_path();
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) raise_error("Can't create the path for storage");
}

}  // namespace qzd
