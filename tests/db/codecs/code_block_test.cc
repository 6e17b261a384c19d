// test-label: raster
// Code blocks: hand-built blocks pin the syntax (tree forms, canonical codes sent most
// significant bit first, shifts, reconstruction), generated blocks cover every variant
// the encoder picks, and malformed blocks are refused.
#include "db/codecs/code_block.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/hex_bytes.h"

namespace qzd {
namespace {

// Bits written one field at a time (bit 0 of each field first).
struct bits_t {
  tile_bit_writer_t w;
  bits_t& operator()(uint32_t value, int n) {
    w.put_bits(value, n);
    return *this;
  }
  // A canonical code, most significant bit first.
  bits_t& code(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) w.put_bit(((value >> i) & 1) != 0);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return w.bytes(); }
};

std::vector<int16_t> decode(const std::vector<uint8_t>& bytes, int side) {
  std::vector<int16_t> out(static_cast<size_t>(side) * side, 12345);
  bit_reader_t r(bytes.data(), bytes.size());
  decode_block(out.data(), side, side, r);
  return out;
}

std::vector<int16_t> round_trip(const std::vector<int16_t>& block, int side, int shift, int flag, int* variant = nullptr) {
  tile_bit_writer_t w;
  encode_block(side, block.data(), shift, flag, w);
  const std::vector<uint8_t> bytes = w.bytes();
  if (variant) {
    // F, s (3 bits, shift < 7 here), A, then 1 or 2 variant bits.
    const uint32_t head = bytes[0] | (bytes.size() > 1 ? bytes[1] << 8 : 0);
    const bool sub = (head >> 4) & 1;
    *variant = sub ? 2 + static_cast<int>((head >> 5) & 3) : static_cast<int>((head >> 5) & 1);
  }
  return decode(bytes, side);
}

TEST(CodeBlock, HandBuiltPlainBlockWithCanonicalCodes) {
  // F = 1, s = 0, category, plain; tree form 2 (width 2), base bit 1, lengths 1, 2, 2 sent
  // as 0, 1, 1: codes 0 (zero), 10 (+1), 11 (-1).
  bits_t b;
  b(1, 1)(0, 3)(0, 1)(0, 1);
  b(2, 2)(1, 1)(0, 2)(1, 2)(1, 2);
  b.code(0, 1).code(2, 2).code(3, 2).code(0, 1);
  EXPECT_EQ(decode(b.bytes(), 2), (std::vector<int16_t>{0, 1, -1, 0}));
}

TEST(CodeBlock, HandBuiltTreeForms) {
  // Form 0 (symbol 0 = zero): an all-zero block without code bits.
  bits_t zero;
  zero(1, 1)(0, 3)(0, 1)(0, 1)(0, 2)(1, 1);
  EXPECT_EQ(decode(zero.bytes(), 8), std::vector<int16_t>(64, 0));
  // Form 0 naming symbol 3 (value symbol 2: +2 or +3 with one extra bit), F = 1, s = 1:
  // k = 2 | extra, |v| = (k << 1) | 1.
  bits_t single;
  single(1, 1)(1, 3)(0, 1)(0, 1)(0, 2)(0, 3)(1, 1);
  single(0, 1)(1, 1);
  EXPECT_EQ(decode(single.bytes(), 1), (std::vector<int16_t>{5}));
  // Form 1: symbols 1 and 4 (0 is absent), codes 0 and 1; F = 0, s = 0: magnitude 1 stays 1.
  bits_t two;
  two(0, 1)(0, 3)(0, 1)(0, 1)(1, 2)(0b10010, 5);
  two.code(0, 1).code(1, 1).code(1, 1).code(0, 1);
  // value symbol 3 = g 2, negative; F = 0: |v| = (k | 1) << 0 = 3.
  EXPECT_EQ(decode(two.bytes(), 2), (std::vector<int16_t>{1, -3, -3, 1}));
  // Form 3 with width 3 and base 0: symbol 0 length 1, 1 unused, 2 length 2, 3 and 4
  // length 3.
  bits_t wide;
  wide(1, 1)(0, 3)(0, 1)(0, 1)(3, 2)(1, 1)(0, 1)(1, 3)(0, 3)(2, 3)(3, 3)(3, 3);
  // Symbols 0, 2, 3, 4: zero, value 1 (-1), value 2 (+, g 2, extra bit 0: k = 2), value 3
  // (-, g 2, extra bit 1: k = 3); each value's extra bits follow its code.
  wide.code(0, 1).code(2, 2).code(6, 3)(0, 1).code(7, 3)(1, 1);
  EXPECT_EQ(decode(wide.bytes(), 2), (std::vector<int16_t>{0, -1, 2, -3}));
}

TEST(CodeBlock, ShiftFieldsAndTheirExtension) {
  struct Case {
    int shift;
    std::vector<int> bits;  // after F
  };
  const Case cases[] = {{6, {0, 1, 1}}, {7, {1, 1, 1, 0}}, {9, {1, 1, 1, 1, 1, 0}}};
  for (const Case& c : cases) {
    const std::vector<int16_t> block(4, static_cast<int16_t>(1 << c.shift));
    tile_bit_writer_t w;
    encode_block(2, block.data(), c.shift, 1, w);
    const std::vector<uint8_t> bytes = w.bytes();
    for (size_t i = 0; i < c.bits.size(); ++i)
      EXPECT_EQ((bytes[(i + 1) / 8] >> ((i + 1) % 8)) & 1, c.bits[i]) << "shift " << c.shift << " bit " << i;
    // F = 1 and s >= 1 add the half step.
    EXPECT_EQ(decode(bytes, 2), std::vector<int16_t>(4, static_cast<int16_t>((1 << c.shift) | (1 << (c.shift - 1)))));
  }
}

TEST(CodeBlock, TruncatedValuesRoundTripForBothFlags) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(-4000, 4000);
  for (int shift : {0, 1, 3, 6, 9}) {
    for (int flag : {0, 1}) {
      // Values as the truncation leaves them: F = 1 keeps (k << s) | h, F = 0 keeps
      // (1 << s) | h for k = 1 and ((k | 1) << s) otherwise.
      const int h = shift ? 1 << (shift - 1) : 0;
      std::vector<int16_t> block(16 * 16);
      for (auto& v : block) {
        const int x = value(rng);
        const int k = std::abs(x) >> shift;
        int m = 0;
        if (k > 0) m = flag ? (k << shift) | h : (k == 1 ? (1 << shift) | h : (k | 1) << shift);
        if (m > 32767) m = 0;
        v = static_cast<int16_t>(x < 0 ? -m : m);
      }
      EXPECT_EQ(round_trip(block, 16, shift, flag), block) << "shift " << shift << " flag " << flag;
    }
  }
}

TEST(CodeBlock, EveryVariantIsChosenAndRoundTrips) {
  std::mt19937 rng(7);
  std::array<int, 6> seen{};
  for (int round = 0; round < 400; ++round) {
    const int side = round % 3 == 0 ? 64 : 32;
    const int density = 1 + round % 23;       // percent of non-zero samples
    const int range = 1 << (1 + round % 9);
    const int style = round % 4;
    std::vector<int16_t> block(static_cast<size_t>(side) * side, 0);
    std::uniform_int_distribution<int> pct(0, 99), mag(1, range), sign(0, 1);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        int16_t& v = block[static_cast<size_t>(y * side + x)];
        if (style == 1 && x > 0 && block[static_cast<size_t>(y * side + x - 1)] != 0 && pct(rng) < 80) {
          v = static_cast<int16_t>(-block[static_cast<size_t>(y * side + x - 1)]);  // sign alternates along rows
        } else if (style == 2 && y > 0 && block[static_cast<size_t>((y - 1) * side + x)] != 0 && pct(rng) < 80) {
          v = block[static_cast<size_t>((y - 1) * side + x)];  // columns repeat downwards
        } else if (style == 3 || pct(rng) < density) {
          v = static_cast<int16_t>(sign(rng) ? -mag(rng) : mag(rng));
        }
      }
    }
    int variant = -1;
    ASSERT_EQ(round_trip(block, side, 0, 1, &variant), block) << "round " << round;
    ++seen[static_cast<size_t>(variant)];
  }
  for (int v = 0; v < 6; ++v) EXPECT_GT(seen[static_cast<size_t>(v)], 0) << "variant " << v << " never chosen";
}

TEST(CodeBlock, RunVariantStopsWhenAllValuesAreRead) {
  // A single value at the start of a 64 x 64 block: a run variant or a one-symbol plain
  // tree; both must leave the rest zero and read no further.
  std::vector<int16_t> block(64 * 64, 0);
  block[0] = -9;
  tile_bit_writer_t w;
  const int bytes = encode_block(64, block.data(), 0, 1, w);
  EXPECT_LT(bytes, 12);
  std::vector<uint8_t> data = w.bytes();
  bit_reader_t r(data.data(), data.size());
  std::vector<int16_t> out(64 * 64, 1);
  decode_block(out.data(), 64, 64, r);
  EXPECT_EQ(out, block);
  EXPECT_LE(r.bit_position(), 8 * data.size());
}

TEST(CodeBlock, BlocksLargerThanACodeBlockAreRefused) {
  // The coder keeps a row of a block in one 64-bit mask.
  std::vector<int16_t> block(128 * 128, 1);
  tile_bit_writer_t w;
  EXPECT_EQ(test_hex::engine_error_of([&] { encode_block(128, block.data(), 0, 1, w); }), "raster block: bad block side");
  EXPECT_EQ(test_hex::engine_error_of([&] { encode_block(0, block.data(), 0, 1, w); }), "raster block: bad block side");
}

TEST(CodeBlock, HuffmanLengthsStayWithinTheWrittenLimit) {
  // Fibonacci counts make the deepest Huffman tree.
  std::vector<uint32_t> counts(40);
  uint32_t a = 1, b = 1;
  for (auto& c : counts) {
    c = a;
    const uint32_t next = a + b;
    a = b;
    b = next;
    if (b > 100000000) b = 100000000;
  }
  std::array<uint8_t, kMaxTreeSymbols> lengths{};
  huffman_code_lengths(counts, lengths, kMaxWrittenCodeLength);
  double kraft = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    ASSERT_GE(lengths[i], 1);
    ASSERT_LE(lengths[i], kMaxWrittenCodeLength);
    kraft += 1.0 / (1u << lengths[i]);
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  // A tree with those lengths goes through the writer and reader unchanged.
  CJTree tree;
  tree.build(lengths);
  tile_bit_writer_t w;
  tree.write(w);
  EXPECT_EQ(static_cast<size_t>(tree.transmit_bits()), w.bit_count());
  const std::vector<uint8_t> bytes = w.bytes();
  bit_reader_t r(bytes.data(), bytes.size());
  CJTree back;
  back.read(r);
  for (int s = 0; s < kMaxTreeSymbols; ++s) EXPECT_EQ(back.length(s), tree.length(s));
}

TEST(CodeBlock, MalformedBlocksAreRefused) {
  struct Case {
    const char* name;
    bits_t bits;
    const char* error;
  };
  std::vector<Case> cases;
  {
    bits_t b;  // form 0 with 128 zero bits
    b(1, 1)(0, 3)(0, 1)(0, 1)(0, 2);
    for (int i = 0; i < 4; ++i) b(0, 32);
    cases.push_back({"form 0 never ends", b, "long tree (count)"});
  }
  {
    bits_t b;  // form 2, base 0, no symbol has a code: never complete
    b(1, 1)(0, 3)(0, 1)(0, 1)(2, 2)(0, 1);
    for (int i = 0; i < 130; ++i) b(0, 2);
    cases.push_back({"lengths never complete", b, "long tree (count)"});
  }
  {
    bits_t b;  // form 2, base 0: lengths 2, 1, 1 over-subscribe
    b(1, 1)(0, 3)(0, 1)(0, 1)(2, 2)(0, 1)(2, 2)(1, 2)(1, 2);
    cases.push_back({"over-subscribed lengths", b, "raster block: bad code tree"});
  }
  {
    bits_t b;  // s = 7 + 9 ones: 16
    b(1, 1)(7, 3);
    for (int i = 0; i < 9; ++i) b(1, 1);
    b(0, 1)(0, 1)(0, 1)(0, 2)(1, 1);
    cases.push_back({"shift beyond 15", b, "raster block: corrupt block"});
  }
  {
    bits_t b;  // s = 14, value symbol 3 (g = 2): 2 + 14 bits do not fit 16-bit coefficients
    b(1, 1)(7, 3)(1, 1)(1, 1)(1, 1)(1, 1)(1, 1)(1, 1)(1, 1)(0, 1)(0, 1)(0, 1)(0, 2)(0, 4)(1, 1);
    cases.push_back({"value beyond 16 bits", b, "raster block: corrupt block"});
  }
  {
    bits_t b;  // run variant: context 0 used with 0 values and a first run of 0, context 1
               // with one value: the first sample (context 0) needs a value
    b(1, 1)(0, 3)(0, 1)(1, 1)(0, 2)(1, 1);  // value tree: symbol 0
    b(1, 4)(1, 1)(0, 2)(1, 1)(0, 1)(1, 1)(0, 2)(1, 1)(1, 1)(0, 1);
    cases.push_back({"value in a context without values", b, "raster block: corrupt block"});
  }
  {
    bits_t b;  // a plain tree, then the stream ends
    b(1, 1)(0, 3)(0, 1)(0, 1)(1, 2)(1, 1)(1, 1);
    cases.push_back({"truncated", b, "bit stream: read past end"});
  }
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.bits.bytes();
    EXPECT_EQ(test_hex::engine_error_of([&] { decode(bytes, 64); }), c.error) << c.name;
  }
}

}  // namespace
}  // namespace qzd
