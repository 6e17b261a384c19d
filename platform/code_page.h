// Legacy single-byte code pages met in outside data.
//
// CP437 (the original IBM PC character set) is what ZIP archives use for entry names that
// do not carry the UTF-8 flag. Bytes 00-7F are ASCII; 80-FF map as in the Unicode
// consortium's CP437 table (the same table Python's "cp437" codec uses).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

char16_t cp437_to_utf16(uint8_t byte);
std::u16string cp437_to_utf16(std::string_view bytes);

}  // namespace platform
