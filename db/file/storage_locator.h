// Format: doc/file-format.md, section 'Finding the database'.
// Finding a database inside a file.
//
// A database file of the engine is a plain page file or a hashed key/value file; either may
// begin anywhere at a 16-byte boundary inside a host file (the viewer's program file carries
// its map database behind the executable image). The scan reads the file in blocks of 512
// bytes and tests the 16-byte positions 0, 16, ..., 496 of each block:
//
//   hashed file   little-endian u32 0x13579ace, then the bytes 00 00 00 01 (the header's
//                 magic and format word, 16 bytes into the file behind its text signature)
//   plain file    the bytes "STRG", then big-endian u32 8 (the main page's tag and version,
//                 16 bytes into the page behind its page header)
//
// A hashed-file header anywhere in a block wins over a main page in the same block; within
// a kind the first position wins. The structure begins 16 bytes before the match, so
// base = block start + position - 16. A match whose base would be negative is skipped. The
// scan reaches at most `kLocateBlockLimit` blocks and stops at the end of the file.
//
// Neither signature is kept as a constant in the program: they are put together at run time,
// so a scan of the program's own file never finds the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzd {

inline constexpr int32_t kScanBlockSize = 512;
// Blocks `locate_storage` scans at most (61,440,000 bytes).
inline constexpr int32_t kLocateBlockLimit = 120000;
// Blocks the plain back end scans for its main page at most (30,720,000 bytes).
inline constexpr int32_t kMainPageBlockLimit = 60000;
// Words of the window `match_storage_header` tests: a block and the first 8 bytes behind it.
inline constexpr int32_t kMatchWindowWords = 130;

// Tests the 16-byte positions of one block. `window` holds at least kMatchWindowWords * 4
// bytes, the block first. Returns 2 for a hashed-file header, 1 for a main page, 0 for
// neither; `*position` receives the match's word index (4 * slot).
int match_storage_header(const uint8_t* window, int* position);

// Finds the database in the file at `path`: 0 with its base offset and back-end kind (1 or 2),
// -1 when the file cannot be opened or holds no structure within the scan's reach. The file is
// opened read-only; nothing is created.
int locate_storage(std::u16string_view path, int64_t* base, int32_t* kind);
int locate_storage(const std::string& utf8_path, int64_t* base, int32_t* kind);
// The same scan from byte `start` on (a multiple of 16; blocks count from there).
int locate_storage_from(const std::string& utf8_path, int64_t start, int64_t* base, int32_t* kind);

// The same scan over an open descriptor, for `block_limit` blocks, looking for both kinds or
// (`main_page_only`) for a main page alone. True with the base and kind of the first match.
bool scan_for_storage(int fd, int32_t block_limit, bool main_page_only, int64_t* base,
                      int32_t* kind);
// The same from byte `start` of the file on (a multiple of 16; blocks count from there).
bool scan_for_storage_from(int fd, int64_t start, int32_t block_limit, bool main_page_only,
                           int64_t* base, int32_t* kind);

// The file-system form of an engine path: UTF-8, '\' turned into '/'.
std::string storage_file_path(std::u16string_view path);

// Opens a file-system path with open(2)'s `flags` (close-on-exec added); -1 when it cannot
// be opened or names a folder.
int open_storage_file(const std::string& path, int flags, unsigned mode = 0);

// Creates the missing folders of the file path `path` for a storage about to be created;
// raises "Can't create the path for storage" when a folder cannot be created.
void prepare_storage_directory(std::u16string_view path);

}  // namespace qzd
