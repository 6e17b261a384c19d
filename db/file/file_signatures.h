// Format: doc/file-format.md, section 'Finding the database'.
// The signatures of the engine's database files, put together at run time.
//
// A scan of a host file finds a database by these bytes (db/file/storage_locator.h). If the
// program held them as constants, a scan of the program's own file could find the program
// instead of the database appended to it. So none of them is stored whole: each is kept
// masked and unmasked through a value the compiler cannot fold, and code that writes or
// compares a signature asks these functions for it.
//
//   hashed file   16-byte text signature "vse propalo!" (zero-filled), then little-endian
//                 u32 magic 0x13579ace and the format word 0x1000000 (bytes 00 00 00 01)
//   main page     the bytes "STRG" at page offset 16, then big-endian u32 version 8
#pragma once

#include <array>
#include <cstdint>

namespace qzd {

// The hashed file's text signature, 16 bytes.
std::array<uint8_t, 16> hashed_file_text_signature();
// The hashed file's magic, 0x13579ace.
uint32_t hashed_file_magic();
// The hashed file's format word, 0x1000000.
uint32_t hashed_file_format_word();
// The main page's tag, the 4 bytes "STRG".
std::array<uint8_t, 4> main_page_tag();
// The main page's format version, 8.
inline constexpr uint32_t kMainPageVersion = 8;

}  // namespace qzd
