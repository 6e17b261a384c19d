// Format: doc/file-format.md, section 'Column sections'.
// Bit streams of column values.
//
// Every column section of a tree page is one stretch of a single bit stream:
//
//   stream bit k = bit (k mod 8) of byte floor(k / 8), counted from the stream's first byte
//
// A field of n bits is written with its bit 0 first, so its value is the little-endian
// reading of its n bits. The stream is also a sequence of 32-bit little-endian words
// aligned to 4 bytes in memory, whose bits are taken from the least significant end: bit
// k of the stream is bit (a + k) mod 32 of the word at (start rounded down to 4) + 4 *
// floor((a + k) / 32), where a = 8 * (start mod 4). A stream that begins inside a word
// leaves that word's bytes before its start alone. Both descriptions give the same bytes
// on a little-endian host. This implementation keeps a 64-bit accumulator and moves whole
// words to and from memory, never touching a byte before the stream's first byte or after
// its buffer.
//
// Variable-length integers inside a stream:
//   vluint7   7-bit groups, low group first, each one 8-bit field whose bit 7 is set when
//             another group follows.          0 -> 00   127 -> 7f   128 -> 80 01
//   svarint   z = (m << 1) | s with s = 1 and m = ~v for v < 0, else s = 0 and m = v;
//             z as vluint7.                    -1 -> 01   1 -> 02   -65 -> 81 01
// The 32-bit forms hold at most 5 fields, the 64-bit forms at most 10.
//
// Errors: a reader raises the engine error "bit stream: read past end" when a read needs
// bits beyond its buffer, and "bit stream: corrupt varint" for a varint longer or larger
// than its width; a writer raises "bit stream: buffer full" instead of writing past its
// buffer. Peeking (`peek32`, `window`) never fails: bits beyond the end read as 0.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qzd {

static_assert(std::endian::native == std::endian::little, "bit streams assume a little-endian host");

class bit_writer_t {
 public:
  // A writer that appends from `start` on and never writes at or beyond start + capacity.
  bit_writer_t(uint8_t* start, size_t capacity) : start_(start), cur_(start), end_(start + capacity) {}

  // Appends the low n bits of value (0 <= n <= 32); higher bits of value are ignored.
  void put(uint32_t value, int n) {
    assert(n >= 0 && n <= 32);
    acc_ |= (uint64_t{value} & ((uint64_t{1} << n) - 1)) << bits_;
    bits_ += n;
    if (bits_ >= 32) store_word();
  }
  void put_word(uint32_t value) { put(value, 32); }
  void put_one() { put(1, 1); }
  void put_zero() { put(0, 1); }
  void put_bit(bool bit) { put(bit ? 1u : 0u, 1); }
  // n <= 32: the low n bits; otherwise the low word, then the low n - 32 bits of the high word.
  void put_bits64(uint64_t value, int n) {
    if (n > 32) {
      put(static_cast<uint32_t>(value), 32);
      put(static_cast<uint32_t>(value >> 32), n - 32);
    } else {
      put(static_cast<uint32_t>(value), n);
    }
  }
  void put_u64(uint64_t value) { put_bits64(value, 64); }

  // Appends every byte's 8 bits in order, with no alignment.
  void put_bytes(const void* bytes, size_t length);
  // Pads with zero bits to the next byte boundary, then copies the bytes verbatim.
  void put_bytes_aligned(const void* bytes, size_t length);

  void put_vluint7(uint32_t value) { put_vluint7_64(value); }
  void put_vluint7_64(uint64_t value);
  void put_svarint(int32_t value);
  void put_svarint64(int64_t value);

  // Writes the pending bits (the last byte's unused high bits 0) and returns the stream's
  // length in bytes. Nothing is written beyond the last byte used.
  int32_t finish();
  // Writes the same bytes as `finish`; the writer is not used afterwards.
  void flush() { finish(); }

  // Bits appended so far.
  size_t bit_count() const { return 8 * static_cast<size_t>(cur_ - start_) + static_cast<size_t>(bits_); }
  // The appended bits not stored yet: the last bit_count() % 32 of them, in the low bits.
  uint32_t pending_bits() const { return static_cast<uint32_t>(acc_); }

 private:
  void store_word();

  uint8_t* start_;
  uint8_t* cur_;
  uint8_t* end_;
  uint64_t acc_ = 0;  // pending bits, the next stream bit is bit 0; nothing above bits_
  int bits_ = 0;      // 0..31 between calls
};

class bit_reader_t {
 public:
  bit_reader_t() = default;
  // A reader of the `length` bytes from `start` on.
  bit_reader_t(const uint8_t* start, size_t length) : start_(start), next_(start), end_(start + length) {}

  // The next n bits (0 <= n <= 32), the first one read in bit 0; n = 0 reads nothing.
  [[gnu::always_inline]] uint32_t get(int n) {
    assert(n >= 0 && n <= 32);
    if (n > avail_) fill_for(n);
    const uint32_t r = static_cast<uint32_t>(acc_ & ((uint64_t{1} << n) - 1));
    acc_ >>= n;
    avail_ -= n;
    return r;
  }
  bool get_bit() { return get(1) != 0; }
  // The next 32 bits without consuming them (0 past the end).
  uint32_t peek32() {
    if (avail_ < 32) refill();
    return static_cast<uint32_t>(acc_);
  }
  // n <= 32: `get`(n); otherwise 32 bits for the low word, then n - 32 for the high word.
  uint64_t get_bits64(int n) {
    if (n <= 32) return get(n);
    const uint64_t low = get(32);
    return low | (uint64_t{get(n - 32)} << 32);
  }
  uint64_t get_u64() { return get_bits64(64); }

  // Counterpart of `bit_writer_t::put_bytes`.
  void get_bytes(void* destination, size_t length);
  // Skips to the next byte boundary, then copies the bytes verbatim.
  void get_bytes_aligned(void* destination, size_t length);

  [[gnu::always_inline]] uint32_t get_vluint7() {
    uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint32_t field = get(8);
      // The fifth field holds only bits 28-31.
      if (shift == 28 && field > 0x0f) fail_varint();
      value |= (field & 0x7f) << shift;
      if ((field & 0x80) == 0) return value;
    }
  }
  [[gnu::always_inline]] uint64_t get_vluint7_64() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint32_t field = get(8);
      // The tenth field holds only bit 63.
      if (shift == 63 && field > 1) fail_varint();
      value |= uint64_t{field & 0x7f} << shift;
      if ((field & 0x80) == 0) return value;
    }
  }
  int32_t get_svarint() {
    const uint32_t z = get_vluint7();
    return static_cast<int32_t>((z >> 1) ^ (0 - (z & 1)));
  }
  int64_t get_svarint64() {
    const uint64_t z = get_vluint7_64();
    return static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
  }

  // For table-driven decoders: the next stream bits, at least 56 of them valid unless the
  // stream ends first (0 beyond the end), without consuming them...
  [[gnu::always_inline]] uint64_t window() {
    if (avail_ < kWindowBits) refill();
    return acc_;
  }
  // ...and consuming n of them after a `window` call (at most `held` bits).
  [[gnu::always_inline]] void skip(int n) {
    assert(n >= 0 && n < 64);
    if (n > avail_) fail_past_end();
    acc_ >>= n;
    avail_ -= n;
  }
  static constexpr int kWindowBits = 56;
  // Bits of the window that belong to the stream (after `window`: at least kWindowBits
  // unless the stream ends first).
  int held() const { return avail_; }

  // Bits consumed from the start, and bits left in the buffer.
  size_t bit_position() const { return 8 * static_cast<size_t>(next_ - start_) - static_cast<size_t>(avail_); }
  size_t bits_left() const { return 8 * static_cast<size_t>(end_ - next_) + static_cast<size_t>(avail_); }

 private:
  // Loads bytes until at least kWindowBits bits are held or the buffer is used up.
  [[gnu::always_inline]] void refill() {
    if (end_ - next_ >= 8) {
      uint64_t w;
      std::memcpy(&w, next_, 8);
      // Bits already held above avail_ are the same stream bits, so OR-ing them again is
      // harmless; the pointer moves by the whole bytes that fit.
      acc_ |= w << avail_;
      next_ += (63 - avail_) >> 3;
      avail_ |= 56;
    } else {
      // The last bytes, one at a time. Kept inline (as is every path of the value reads)
      // so that a reader copied into a decoding loop stays in registers.
      // Up to 55 + 8 = 63 bits: the window then holds at least kWindowBits whenever the
      // stream has them, also at its tail.
      while (avail_ < kWindowBits && next_ < end_) {
        acc_ |= uint64_t{*next_++} << avail_;
        avail_ += 8;
      }
    }
  }
  [[gnu::always_inline]] void fill_for(int n) {
    refill();
    if (n > avail_) fail_past_end();
  }
  [[noreturn]] static void fail_past_end();
  [[noreturn]] static void fail_varint();

  const uint8_t* start_ = nullptr;
  const uint8_t* next_ = nullptr;  // first byte not yet loaded into acc_
  const uint8_t* end_ = nullptr;
  uint64_t acc_ = 0;  // loaded bits, the next stream bit in bit 0
  int avail_ = 0;     // bits of acc_ not yet consumed (0..63)
};

// Number of significant bits: 0 for 0, 64 when bit 63 is set.
inline int32_t bit_length64(uint64_t v) { return static_cast<int32_t>(std::bit_width(v)); }
// 8 bits for every 7-bit group of v (a count or kind, never negative).
int32_t vluint7_bits(int32_t v);
// Bits of the svarint forms of v.
int32_t svarint_bits(int32_t v);
int32_t svarint64_bits(int64_t v);

}  // namespace qzd
