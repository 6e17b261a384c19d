// MD5 digests (RFC 1321) of byte blocks and of UTF-16 texts.
//
// The digest is 16 bytes: the four 32-bit chaining words in little-endian byte order.
// `md5_of_text` hashes the text's UTF-16 code units as 2 little-endian bytes each, without a
// terminator; the map window turns a map password into the 16-byte key of its database this
// way. MD5 is kept for that stored format only; it is no protection on its own.
//
// Secrets: the state and every temporary copy of the input are wiped before the functions
// return; callers wipe their own copies of keys (`wipe_secret`) and never log them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/str.h"

namespace sunvex {

inline constexpr size_t kMd5DigestSize = 16;

// The running state of one digest: feed bytes with `update`, then `finish` once.
class Md5 {
 public:
  Md5() { reset(); }
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void reset();
  void update(const void* bytes, size_t length);
  // Pads, writes the digest and wipes the state (which then starts a new digest).
  void finish(uint8_t out[kMd5DigestSize]);

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint32_t count_[2];  // bits processed, low word first
  uint8_t buffer_[64];
};

// The digest of `length` bytes.
void md5_digest(const void* bytes, size_t length, uint8_t out[kMd5DigestSize]);

// The digest of the text's UTF-16 units (2 little-endian bytes each). An empty text has no
// digest: MD5 is not run, `out` is zero-filled and the result is false.
bool md5_of_text(const str_t& text, uint8_t out[kMd5DigestSize]);
bool md5_of_units(std::u16string_view units, uint8_t out[kMd5DigestSize]);

// Overwrites `length` bytes with zeros in a way the compiler keeps.
void wipe_secret(void* bytes, size_t length);

}  // namespace sunvex
