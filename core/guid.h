// 16-byte identifiers (GUIDs) as the engine and archives carry them.
//
// A GUID is kept as its 16 raw bytes in the order a file stores them. Its text form reads
// the first three parts as little-endian numbers:
//
//   bytes 0-3   Data1  u32, little-endian
//   bytes 4-5   Data2  u16, little-endian
//   bytes 6-7   Data3  u16, little-endian
//   bytes 8-15  Data4  8 bytes in order
#pragma once

#include <compare>
#include <cstdint>

#include "core/str.h"

namespace sunvex {

struct guid_t {
  uint8_t bytes[16] = {};

  uint32_t data1() const {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  uint16_t data2() const { return static_cast<uint16_t>(bytes[4] | bytes[5] << 8); }
  uint16_t data3() const { return static_cast<uint16_t>(bytes[6] | bytes[7] << 8); }
  const uint8_t* data4() const { return bytes + 8; }

  // Bytewise unsigned order, first difference decides.
  friend constexpr auto operator<=>(const guid_t&, const guid_t&) = default;
};

static_assert(sizeof(guid_t) == 16);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower-case hexadecimal: Data1, Data2, Data3,
// then the eight bytes of Data4 split 2 + 6. Never fails.
str_t guid_to_text(const guid_t& guid);

}  // namespace sunvex
