// Growable bit sets in one heap block.
//
// Block layout (in memory only):
//   +0  bit count              u32
//   +4  capacity in words      u32
//   +8  words                  u32 each; bit i is bit (i mod 32) of word i / 32
// Bits at or above the bit count are always 0. A block for n bits is sized from
// b = the smallest power of two, at least 8, with b >= (n / 32) * 4 + 20: it is b - 4
// bytes long and holds (b - 12) / 4 words, so up to 127 bits take 5 words and 128 take 13.
//
// A bit string is reached through one pointer that an operation may replace (growth moves
// the words into a bigger block), so every operation takes it by reference. Null and the
// shared empty block (`BitString::empty()`) both stand for an empty bit string and own
// nothing.
//
// A negative index, a range that ends before it starts, or a size beyond what a block can
// hold is reported on the engine's diagnostic line ("BitString (Illegal bit index)",
// "BitString: Requested length out of range") and leaves the bit string unchanged.
#pragma once

#include <cstdint>

namespace qzd {

class BitString {
 public:
  // A new zeroed block with room for n bits and bit count 0; null when n is out of range or
  // no memory could be had.
  static BitString* alloc(int64_t n);

  // Makes the bit count n (negative counts as 0), moving the words into a new block when
  // the block is too small; bits at or above n become 0. Returns the (possibly new) block;
  // on failure the old one, unchanged.
  static BitString*& resize(BitString*& bits, int64_t n);

  // Grow the bit count to i + 1 when i is at or beyond it, then set / clear / assign bit i.
  // False when the index is illegal or the bit string could not grow.
  static bool set(BitString*& bits, int64_t i);
  static bool clear(BitString*& bits, int64_t i);
  static bool assign(BitString*& bits, int64_t i, bool value);
  // Grows to b + 1 when needed, then inverts bits a to b inclusive.
  static bool flip_range(BitString*& bits, int64_t a, int64_t b);

  // Bit i (false at or beyond the bit count and for negative i).
  static bool get(const BitString* bits, int64_t i);

  // The lowest index above i (i >= -1) below the bit count whose bit equals value, or -1.
  static int64_t find_next(const BitString* bits, int64_t i, bool value);
  static int64_t find_first(const BitString* bits, bool value) { return find_next(bits, -1, value); }

  // Frees the block unless it is null or the shared empty one; the pointer becomes null.
  static void free(BitString*& bits);

  static BitString* empty();

  static uint32_t count(const BitString* bits) { return bits ? bits->count_ : 0; }
  static uint32_t capacity(const BitString* bits) { return bits ? bits->capacity_ : 0; }
  // The word array (capacity words).
  static const uint32_t* words(const BitString* bits) {
    return reinterpret_cast<const uint32_t*>(bits + 1);
  }

  BitString() = delete;

 private:
  uint32_t* words() { return reinterpret_cast<uint32_t*>(this + 1); }

  uint32_t count_;
  uint32_t capacity_;
};

static_assert(sizeof(BitString) == 8);

}  // namespace qzd
