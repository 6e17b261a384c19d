/*
 * Sets, inverts, reads and searches single bits in a heap block of 32-bit words that grows on
 * demand. Writers call resize when an index lies at or beyond the count, then check the count
 * again, since resize shows a failure only by leaving the old block in place. Growth clears
 * nothing: it relies on the bits at or above the count being 0, which shrinking restores.
 */
#include "db/base/bit_string.h"

#include <algorithm>
#include <cstring>

#include "db/base/engine_heap.h"
#include "db/base/engine_services.h"

namespace qzd {
namespace {

// The shared empty bit string: bit count 0, capacity 1, one zero word. Never written:
// every operation that changes bits first replaces it by a block of its own.
alignas(BitString) uint32_t g_empty_block[3] = {0, 1, 0};

constexpr int64_t kMaxBits = 0xFFFFFFFF;

void report_illegal_index() { engine_log_line(false, u"BitString (%ls)", u"Illegal bit index"); }
void report_out_of_range() { engine_log_line(false, u"BitString: Requested length out of range"); }

bool is_shared(const BitString* bits) {
  return bits == reinterpret_cast<const BitString*>(g_empty_block);
}

// Words in use for a bit count.
uint32_t words_for(uint32_t count) { return count / 32 + (count % 32 != 0); }

}  // namespace

BitString* BitString::empty() { return reinterpret_cast<BitString*>(g_empty_block); }

BitString* BitString::alloc(int64_t n) {
  if (n < 0) n = 0;
  if (n > kMaxBits) {
    report_out_of_range();
    return nullptr;
  }
  // For n = 500 this is 15 * 4 + 20 = 80, so b becomes 128 and 124 bytes hold the 8-byte header
  // and 29 words. There is room for at least n / 32 + 2 words, which covers the count / 32 + 1
  // that resize asks for.
  const uint64_t need = static_cast<uint64_t>(n / 32) * 4 + 20;
  uint64_t b = 8;
  while (b < need) b <<= 1;
  auto* bits = static_cast<BitString*>(engine_alloc(b - 4));
  if (bits) bits->capacity_ = static_cast<uint32_t>((b - 12) / 4);
  return bits;
}

BitString*& BitString::resize(BitString*& bits, int64_t n) {
  if (n < 0) n = 0;
  if (n > kMaxBits) {
    report_out_of_range();
    return bits;
  }
  const auto count = static_cast<uint32_t>(n);
  if (!bits || is_shared(bits)) {
    BitString* fresh = alloc(n);
    if (!fresh) return bits;
    fresh->count_ = count;
    bits = fresh;
    return bits;
  }
  const uint32_t old_count = bits->count_;
  if (bits->capacity_ < count / 32 + 1) {
    BitString* fresh = alloc(n);
    if (!fresh) return bits;
    std::memcpy(fresh->words(), bits->words(), sizeof(uint32_t) * words_for(old_count));
    engine_free(bits);
    bits = fresh;
  }
  bits->count_ = count;
  if (count < old_count) {
    // Clear every bit from the new count up to the old one, so growth shows them as 0.
    uint32_t* w = bits->words();
    const uint32_t first = count / 32;
    // Shrinking 100 bits to 40 keeps the low 8 bits of word 1, then zeroes words 2 and 3. At a
    // multiple of 32 the mask is 0 and the whole word is cleared.
    w[first] &= (uint32_t{1} << (count % 32)) - 1;
    std::fill(w + first + 1, w + words_for(old_count), 0u);
  }
  return bits;
}

bool BitString::assign(BitString*& bits, int64_t i, bool value) {
  if (i < 0) {
    report_illegal_index();
    return false;
  }
  if (i >= count(bits)) {
    // Growth makes the count i + 1, which must still fit in 32 bits, so i equal to the limit is
    // refused too. Clearing a bit beyond the count also grows the string.
    if (i >= kMaxBits) {
      report_out_of_range();
      return false;
    }
    resize(bits, i + 1);
    if (i >= count(bits)) return false;
  }
  uint32_t& word = bits->words()[i / 32];
  const uint32_t bit = uint32_t{1} << (i % 32);
  word = value ? word | bit : word & ~bit;
  return true;
}

bool BitString::set(BitString*& bits, int64_t i) { return assign(bits, i, true); }
bool BitString::clear(BitString*& bits, int64_t i) { return assign(bits, i, false); }

bool BitString::flip_range(BitString*& bits, int64_t a, int64_t b) {
  if (a < 0 || b < a) {
    report_illegal_index();
    return false;
  }
  if (b >= count(bits)) {
    if (b >= kMaxBits) {
      report_out_of_range();
      return false;
    }
    resize(bits, b + 1);
    if (b >= count(bits)) return false;
  }
  uint32_t* w = bits->words();
  const auto first = static_cast<uint32_t>(a / 32);
  const auto last = static_cast<uint32_t>(b / 32);
  const uint32_t head = ~uint32_t{0} << (a % 32);
  // For a = 5 and b = 40, head is 0xFFFFFFE0 for word 0 and tail is 0x1FF for word 1.
  const uint32_t tail = ~uint32_t{0} >> (31 - b % 32);
  if (first == last) {
    w[first] ^= head & tail;
    return true;
  }
  w[first] ^= head;
  for (uint32_t k = first + 1; k < last; ++k) w[k] = ~w[k];
  w[last] ^= tail;
  return true;
}

bool BitString::get(const BitString* bits, int64_t i) {
  if (i < 0 || i >= count(bits)) return false;
  return (words(bits)[i / 32] >> (i % 32)) & 1;
}

int64_t BitString::find_next(const BitString* bits, int64_t i, bool value) {
  const uint32_t n = count(bits);
  const int64_t start = i < 0 ? 0 : i + 1;
  if (start >= n) return -1;
  const uint32_t* w = words(bits);
  // Inverting the words turns a search for 0 into a search for 1. With 40 bits, word 0 full, word
  // 1 = 0x0F and i = 10, word 0 gives nothing, word 1 becomes 0xF0 under the last mask, and the
  // result is 36.
  const uint32_t flip = value ? 0 : ~uint32_t{0};
  const uint32_t last = (n - 1) / 32;
  // Bits of the last word at or above the count must not be found as zeros.
  const uint32_t last_mask = n % 32 ? (uint32_t{1} << (n % 32)) - 1 : ~uint32_t{0};
  auto k = static_cast<uint32_t>(start / 32);
  uint32_t word = (w[k] ^ flip) & (~uint32_t{0} << (start % 32));
  for (;;) {
    if (k == last) word &= last_mask;
    if (word) return int64_t{k} * 32 + __builtin_ctz(word);
    if (k == last) return -1;
    word = w[++k] ^ flip;
  }
}

void BitString::free(BitString*& bits) {
  if (bits && !is_shared(bits)) engine_free(bits);
  bits = nullptr;
}

}  // namespace qzd
