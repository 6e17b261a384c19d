/*
 * Computes MD5 digests incrementally. Input passes through update, which fills a 64-byte buffer
 * and runs transform on each full block; finish pads the message, writes the digest and resets the
 * object for another message. The bit count in count_ also tells how many bytes wait in the
 * buffer, so the two must stay in step. Working copies of the input are overwritten after use, and
 * the helpers at the end wrap the whole sequence for bytes and for UTF-16 text.
 */
#include "core/md5.h"

#include <cstring>

namespace sunvex {
namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321, section 3.4.
constexpr uint32_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since a shift by 32 is undefined; the table's amounts run from 4 to 23.
constexpr uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void wipe_secret(void* bytes, size_t length) {
  // Writes through a volatile pointer can't be dropped as dead stores, even when the memory is
  // about to go out of use.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  while (length-- > 0) *p++ = 0;
}

Md5::~Md5() {
  wipe_secret(state_, sizeof state_);
  wipe_secret(buffer_, sizeof buffer_);
}

void Md5::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  // A zero count also empties the buffer logically, so its old bytes need no clearing here.
  count_[0] = count_[1] = 0;
}

// One 64-byte block. The words are assembled byte by byte, so blocks need no alignment.
void Md5::transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = block + 4 * i;
    x[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    // Each round reads all 16 words in its own order: step 17 is in round 1, takes word (5 * 17 +
    // 1) % 16 = 6 and rotates by 9.
    const int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, not replacing it, chains this block to the ones before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  wipe_secret(x, sizeof x);
}

void Md5::update(const void* bytes, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  size_t index = (count_[0] >> 3) & 0x3F;
  // Summed in 64 bits so that a carry out of the low word reaches count_[1].
  const uint64_t bits = (uint64_t{count_[1]} << 32 | count_[0]) + (uint64_t{length} << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  const size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    std::memcpy(buffer_ + index, in, room);
    transform(buffer_);
    // With 60 bytes waiting and 100 new ones, 4 complete the buffer, 64 are hashed straight from
    // the input and 32 are left for the buffer.
    for (i = room; i + 63 < length; i += 64) transform(in + i);
    index = 0;
  }
  if (i < length) std::memcpy(buffer_ + index, in + i, length - i);
}

void Md5::finish(uint8_t out[kMd5DigestSize]) {
  uint8_t bits[8];
  // The count is saved before padding, because update adds the padding to it as well.
  store_le32(bits, count_[0]);
  store_le32(bits + 4, count_[1]);
  // Pad with 0x80 and zeros to 56 bytes modulo 64, then the bit count.
  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t index = (count_[0] >> 3) & 0x3F;
  // At least one byte is always added: 10 waiting bytes get 46, while 56 get 64 and so spill into
  // another block.
  update(kPadding, index < 56 ? 56 - index : 120 - index);
  // These 8 bytes complete the last block, so transform runs and state_ is final before it is
  // stored.
  update(bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(out + 4 * i, state_[i]);
  wipe_secret(buffer_, sizeof buffer_);
  reset();
}

void md5_digest(const void* bytes, size_t length, uint8_t out[kMd5DigestSize]) {
  Md5 md5;
  if (length > 0) md5.update(bytes, length);
  md5.finish(out);
}

bool md5_of_text(const str_t& text, uint8_t out[kMd5DigestSize]) { return md5_of_units(text.view(), out); }

bool md5_of_units(std::u16string_view text, uint8_t out[kMd5DigestSize]) {
  // Empty text is not hashed: the output is cleared and false tells the caller there is no digest.
  if (text.empty()) {
    std::memset(out, 0, kMd5DigestSize);
    return false;
  }
  Md5 md5;
  uint8_t chunk[256];
  size_t used = 0;
  for (const char16_t unit : text) {
    // Units are fed low byte first on any host. The chunk size is even, so a unit is never split
    // across two chunks.
    chunk[used++] = static_cast<uint8_t>(unit);
    chunk[used++] = static_cast<uint8_t>(unit >> 8);
    if (used == sizeof chunk) {
      md5.update(chunk, used);
      used = 0;
    }
  }
  // For a multiple of 128 units used is 0 here, and update then changes nothing.
  md5.update(chunk, used);
  wipe_secret(chunk, sizeof chunk);
  md5.finish(out);
  return true;
}

}  // namespace sunvex
