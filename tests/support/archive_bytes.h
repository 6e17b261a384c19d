// Test-side writer of archive bytes, written from the archive layout alone (little-endian
// fixed-width numbers, 7-bit-group counts, UTF-16 strings, chunks of a version byte and a
// u32 length that counts itself and the body), so that tests can hand-assemble stored objects
// without the production writers.
//
//   archive_bytes::Bytes b;
//   b.chunk(5, Bytes().i32(4003).chunk(1, ...));
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/blob.h"

namespace archive_bytes {

class Bytes {
 public:
  Bytes& u8(uint8_t v) { return raw(&v, 1); }
  Bytes& u16(uint16_t v) { return raw(&v, 2); }
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& i32(int32_t v) { return raw(&v, 4); }
  Bytes& f64(double v) { return raw(&v, 8); }
  Bytes& boolean(bool v) { return u8(v ? 1 : 0); }
  Bytes& count(uint32_t v) {
    while (v >= 0x80) {
      u8(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    return u8(static_cast<uint8_t>(v));
  }
  Bytes& str(std::u16string_view s) {
    count(static_cast<uint32_t>(s.size()));
    for (const char16_t c : s) u16(c);
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    if (n == 0) return *this;  // an empty source may have no bytes at all (a null pointer)
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
  Bytes& bytes(const Bytes& other) { return raw(other.data.data(), other.data.size()); }
  // A chunk: the version, a u32 length of 4 + the body's size, then the body.
  Bytes& chunk(uint8_t version, const Bytes& body) {
    u8(version);
    u32(static_cast<uint32_t>(4 + body.data.size()));
    return bytes(body);
  }
  sunvex::blob_t blob() const { return sunvex::blob_t(data.data(), static_cast<uint32_t>(data.size())); }

  std::vector<uint8_t> data;
};

}  // namespace archive_bytes
