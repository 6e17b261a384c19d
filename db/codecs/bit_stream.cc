#include "db/codecs/bit_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/engine_error.h"

namespace qzd {

namespace {

// z of the svarint forms: the magnitude (v or ~v) shifted left, the sign in bit 0.
uint64_t zigzag64(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  const uint64_t s = u >> 63;
  return ((u ^ (0 - s)) << 1) | s;
}

uint32_t zigzag32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint32_t s = u >> 31;
  return ((u ^ (0 - s)) << 1) | s;
}

}  // namespace

// ---- writer ----

void bit_writer_t::store_word() {
  if (end_ - cur_ < 4) raise_error("bit stream: buffer full");
  const uint32_t w = static_cast<uint32_t>(acc_);
  std::memcpy(cur_, &w, 4);
  cur_ += 4;
  acc_ >>= 32;
  bits_ -= 32;
}

void bit_writer_t::put_bytes(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (; length >= 4; length -= 4, p += 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    put(w, 32);
  }
  uint32_t rest = 0;
  for (size_t i = 0; i < length; ++i) rest |= uint32_t{p[i]} << (8 * i);
  put(rest, static_cast<int>(8 * length));
}

void bit_writer_t::put_bytes_aligned(const void* bytes, size_t length) {
  // Bits above bits_ are 0, so rounding up pads with zero bits.
  const int pending_bytes = (bits_ + 7) >> 3;
  if (static_cast<size_t>(end_ - cur_) < pending_bytes + length) raise_error("bit stream: buffer full");
  for (int i = 0; i < pending_bytes; ++i) cur_[i] = static_cast<uint8_t>(acc_ >> (8 * i));
  cur_ += pending_bytes;
  if (length != 0) std::memcpy(cur_, bytes, length);
  cur_ += length;
  acc_ = 0;
  bits_ = 0;
}

void bit_writer_t::put_vluint7_64(uint64_t value) {
  while (value >= 0x80) {
    put(static_cast<uint32_t>(value & 0x7f) | 0x80, 8);
    value >>= 7;
  }
  put(static_cast<uint32_t>(value), 8);
}

void bit_writer_t::put_svarint(int32_t value) { put_vluint7_64(zigzag32(value)); }

void bit_writer_t::put_svarint64(int64_t value) { put_vluint7_64(zigzag64(value)); }

int32_t bit_writer_t::finish() {
  const int bytes = (bits_ + 7) >> 3;
  if (end_ - cur_ < bytes) raise_error("bit stream: buffer full");
  for (int i = 0; i < bytes; ++i) cur_[i] = static_cast<uint8_t>(acc_ >> (8 * i));
  return static_cast<int32_t>(cur_ - start_) + bytes;
}

// ---- reader ----

void bit_reader_t::fail_past_end() { raise_error("bit stream: read past end"); }

void bit_reader_t::get_bytes(void* destination, size_t length) {
  if (8 * length > bits_left()) fail_past_end();
  if (length == 0) return;
  // The bytes' bits start at bit `shift` of the stream byte `at` (loaded bits are whole
  // bytes, so the position names a byte of the buffer); with shift > 0 they reach into the
  // byte after the last whole one, which the check above leaves inside the buffer.
  const size_t position = bit_position();
  const uint8_t* at = start_ + position / 8;
  const int shift = static_cast<int>(position & 7);
  auto* p = static_cast<uint8_t*>(destination);
  if (shift == 0) {
    std::memcpy(p, at, length);
  } else {
    // Each byte: the high bits of one stream byte above the low bits of the next.
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step (a raster tile's samples are runs of 196,608 bytes): in each
    // 64-bit half, the bytes shifted down by `shift` lack only the top byte's high bits,
    // which the same half loaded one byte further on, shifted up by 8 - shift, supplies (and
    // its other bytes agree with). The second load ends at at[i + 16], at most at[length].
    const __m128i down = _mm_cvtsi32_si128(shift), up = _mm_cvtsi32_si128(8 - shift);
    for (; i + 16 <= length; i += 16) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                       _mm_or_si128(_mm_srl_epi64(low, down), _mm_sll_epi64(high, up)));
    }
#endif
    for (; i + 8 <= length; i += 8) {
      uint64_t w;
      std::memcpy(&w, at + i, 8);
      const uint64_t v = (w >> shift) | (uint64_t{at[i + 8]} << (64 - shift));
      std::memcpy(p + i, &v, 8);
    }
    for (; i < length; ++i) p[i] = static_cast<uint8_t>((at[i] >> shift) | (at[i + 1] << (8 - shift)));
  }
  // On from the bit after the last one read: its byte loaded, the bits before it dropped.
  const size_t after = position + 8 * length;
  next_ = start_ + after / 8;
  acc_ = 0;
  avail_ = 0;
  if (const int used = static_cast<int>(after & 7); used != 0) {
    acc_ = *next_++ >> used;
    avail_ = 8 - used;
  }
}

void bit_reader_t::get_bytes_aligned(void* destination, size_t length) {
  // Loaded bits are whole bytes, so the bits to drop to reach a byte boundary are those of
  // a partly consumed byte.
  const int drop = avail_ & 7;
  acc_ >>= drop;
  avail_ -= drop;
  const uint8_t* at = next_ - avail_ / 8;
  if (static_cast<size_t>(end_ - at) < length) fail_past_end();
  if (length != 0) std::memcpy(destination, at, length);
  next_ = at + length;
  acc_ = 0;
  avail_ = 0;
}

void bit_reader_t::fail_varint() { raise_error("bit stream: corrupt varint"); }

// ---- size helpers ----

int32_t vluint7_bits(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  int32_t bits = 8;
  while (u >>= 7) bits += 8;
  return bits;
}

int32_t svarint_bits(int32_t v) { return svarint64_bits(v); }

int32_t svarint64_bits(int64_t v) {
  uint64_t m = static_cast<uint64_t>(v);
  if (v < 0) m = ~m;
  int32_t bits = 8;
  for (m >>= 6; m != 0; m >>= 7) bits += 8;
  return bits;
}

}  // namespace qzd
