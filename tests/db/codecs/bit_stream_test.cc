// test-label: codecs
#include "db/codecs/bit_stream.h"

#include <gtest/gtest.h>

#include "tests/support/hex_bytes.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using qzd::bit_reader_t;
using qzd::bit_writer_t;
using Bytes = std::vector<uint8_t>;

// "80 01" -> {0x80, 0x01}
using test_hex::hex;

// Runs `write` on a fresh writer and returns the finished stream.
template <class F>
Bytes written(F write) {
  // The non-zero filler exposes a byte that the writer should have set but left alone. Callback
  // output must fit in 64 bytes.
  Bytes buffer(64, 0xEE);
  bit_writer_t w(buffer.data(), buffer.size());
  write(w);
  // finish() returns the number of bytes used, so the resize drops the untouched filler and tests
  // can compare whole vectors.
  buffer.resize(static_cast<size_t>(w.finish()));
  return buffer;
}

using test_hex::engine_error_of;

TEST(BitWriter, FieldsAreLeastSignificantBitFirst) {
  // 3 bits 101, 5 bits 11111 -> byte 1111 1101; then 4 bits 0011 and 12 bits 0xabc.
  EXPECT_EQ(written([](bit_writer_t& w) {
              // The second byte takes 3 in its low half and the low digit c of 0xabc in its high
              // half, giving c3. The remaining ab fills the third byte.
              w.put(5, 3);
              w.put(0x1f, 5);
              w.put(3, 4);
              w.put(0xabc, 12);
            }),
            hex("fd c3 ab"));
  // A 64-bit field: low word first.
  EXPECT_EQ(written([](bit_writer_t& w) { w.put_u64(0x0102030405060708ull); }), hex("08 07 06 05 04 03 02 01"));
  EXPECT_EQ(written([](bit_writer_t& w) {
              w.put_one();
              // After the single one bit, 33 more ones make 34, which is four full bytes and two
              // bits, or 03, in a fifth.
              w.put_bits64(0x1ffffffffull, 33);
            }),
            hex("ff ff ff ff 03"));
}

// Varints hold seven bits per byte, lowest group first, with the top bit set while more follow, so
// 128 is 80 01. Signed values are first folded to z, with 0, -1, 1 becoming 0, 1, 2. That gives
// -64 z = 127 in one byte, while 64 gives 128 and needs two.
TEST(BitWriter, VaryingIntegerGoldenBytes) {
  struct Case {
    int64_t value;
    bool is_signed;
    const char* bytes;
  };
  const Case cases[] = {
      {0, false, "00"},
      {127, false, "7f"},
      {128, false, "80 01"},
      {16384, false, "80 80 01"},
      {0xffffffff, false, "ff ff ff ff 0f"},
      {0, true, "00"},
      {-1, true, "01"},
      {1, true, "02"},
      {-64, true, "7f"},
      {64, true, "80 01"},
      {-65, true, "81 01"},
      {INT32_MIN, true, "ff ff ff ff 0f"},  // z = 2^32 - 1
      {INT32_MAX, true, "fe ff ff ff 0f"},
  };
  for (const auto& c : cases) {
    const Bytes want = hex(c.bytes);
    if (c.is_signed) {
      EXPECT_EQ(written([&](bit_writer_t& w) { w.put_svarint(static_cast<int32_t>(c.value)); }), want) << c.value;
      // The 32-bit and 64-bit writers must agree on values that fit both, so one expected string
      // serves the two calls.
      EXPECT_EQ(written([&](bit_writer_t& w) { w.put_svarint64(c.value); }), want) << c.value;
      bit_reader_t r(want.data(), want.size());
      EXPECT_EQ(r.get_svarint(), c.value);
    } else {
      EXPECT_EQ(written([&](bit_writer_t& w) { w.put_vluint7(static_cast<uint32_t>(c.value)); }), want) << c.value;
      EXPECT_EQ(written([&](bit_writer_t& w) { w.put_vluint7_64(static_cast<uint64_t>(c.value)); }), want) << c.value;
      bit_reader_t r(want.data(), want.size());
      EXPECT_EQ(r.get_vluint7(), static_cast<uint32_t>(c.value));
    }
  }
  // INT64_MIN folds to 2^64 - 1. Nine bytes carry 63 of its bits and the tenth carries the last
  // one, hence the final 01.
  EXPECT_EQ(written([](bit_writer_t& w) { w.put_svarint64(INT64_MIN); }), hex("ff ff ff ff ff ff ff ff ff 01"));
  EXPECT_EQ(written([](bit_writer_t& w) { w.put_vluint7_64(UINT64_MAX); }), hex("ff ff ff ff ff ff ff ff ff 01"));
  // Inside a stream the fields are not byte aligned: one bit, then 128.
  EXPECT_EQ(written([](bit_writer_t& w) {
              // The varint 80 01 moves up by one bit behind the leading one, so 0x0180 becomes
              // 0x0301. Its seventeenth bit is a zero that still takes a third byte.
              w.put_one();
              w.put_vluint7(128);
            }),
            hex("01 03 00"));
}

TEST(BitWriter, FinishWritesOnlyTheBytesUsed) {
  struct Case {
    int bits;
    int32_t length;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {31, 4}, {32, 4}, {33, 5}};
  for (const auto& c : cases) {
    Bytes buffer(16, 0xEE);
    bit_writer_t w(buffer.data(), buffer.size());
    for (int i = 0; i < c.bits; ++i) w.put_one();
    EXPECT_EQ(w.finish(), c.length) << c.bits;
    // The byte just past the result must keep its filler. With 33 bits the length is 5, and
    // flushing a whole second word would overwrite bytes 5 to 7.
    EXPECT_EQ(buffer[c.length], 0xEE) << c.bits;
    if (c.bits % 8 != 0) {
      // The unused high bits of the last byte must be zero. Nine ones leave 01 there, and 31 ones
      // leave 7f.
      EXPECT_EQ(buffer[c.length - 1], (1 << (c.bits % 8)) - 1) << c.bits;
    }
  }
}

// Bits above the stated width must be dropped, or they would spill into the next field. 0xfffffffd
// in three bits is 5, a width of 0 adds nothing, and the low seven bits of 0xffffff00 are 0.
TEST(BitWriter, IgnoresHighBitsAndEmptyFields) {
  const Bytes masked = written([](bit_writer_t& w) {
    w.put(0x5, 3);
    w.put(0x0, 7);
  });
  EXPECT_EQ(written([](bit_writer_t& w) {
              w.put(0xfffffffd, 3);
              w.put(0xdeadbeef, 0);
              w.put(0xffffff00, 7);
            }),
            masked);
}

TEST(BitWriter, StartInsideAWordKeepsTheBytesBefore) {
  for (size_t offset = 1; offset < 4; ++offset) {
    // The alignment makes offsets 1 to 3 land inside a 32-bit word, which an arbitrarily placed
    // array would not guarantee.
    alignas(4) uint8_t buffer[24];
    std::memset(buffer, 0xAA, sizeof buffer);
    bit_writer_t w(buffer + offset, sizeof buffer - offset);
    w.put(0x12345, 20);
    w.put_word(0xCAFEF00D);
    const int32_t n = w.finish();
    // 20 + 32 = 52 bits round up to 7 bytes.
    EXPECT_EQ(n, 7);
    for (size_t i = 0; i < offset; ++i) EXPECT_EQ(buffer[i], 0xAA);
    // Together with the loop above, this checks that nothing is written on either side of the
    // writer's own range.
    EXPECT_EQ(buffer[offset + 7], 0xAA);
    bit_reader_t r(buffer + offset, static_cast<size_t>(n));
    EXPECT_EQ(r.get(20), 0x12345u);
    EXPECT_EQ(r.get(32), 0xCAFEF00Du);
  }
}

TEST(BitStream, AlignedBytesPadAndStayInStep) {
  const Bytes payload = hex("01 02 03 04 05");
  Bytes buffer(32, 0xEE);
  bit_writer_t w(buffer.data(), buffer.size());
  w.put(0x7, 3);
  // Three bits are pending, so five zero bits complete the first byte as 07 before the payload is
  // copied. The two-bit field after it starts a new byte.
  w.put_bytes_aligned(payload.data(), payload.size());
  w.put(0x2, 2);
  const int32_t n = w.finish();
  buffer.resize(static_cast<size_t>(n));
  EXPECT_EQ(buffer, hex("07 01 02 03 04 05 02"));

  bit_reader_t r(buffer.data(), buffer.size());
  EXPECT_EQ(r.get(3), 7u);
  Bytes back(payload.size());
  // The reader has to skip the same five padding bits, or the payload would come back shifted.
  r.get_bytes_aligned(back.data(), back.size());
  EXPECT_EQ(back, payload);
  EXPECT_EQ(r.get(2), 2u);
  // One padded byte, five payload bytes and two bits make 8 + 40 + 2 = 50, so padding counts
  // towards the position.
  EXPECT_EQ(r.bit_position(), 50u);
}

TEST(BitStream, UnalignedBytesAreTheirBitsInOrder) {
  // Seven bytes are not a whole number of 32-bit words, so the run has a tail, and the leading bit
  // puts each byte across a byte boundary.
  const Bytes payload = hex("11 22 33 44 55 66 77");
  const Bytes a = written([&](bit_writer_t& w) {
    w.put(1, 1);
    w.put_bytes(payload.data(), payload.size());
  });
  const Bytes b = written([&](bit_writer_t& w) {
    w.put(1, 1);
    for (uint8_t byte : payload) w.put(byte, 8);
  });
  EXPECT_EQ(a, b);
  bit_reader_t r(a.data(), a.size());
  r.get(1);
  Bytes back(payload.size());
  r.get_bytes(back.data(), back.size());
  EXPECT_EQ(back, payload);
}

// Byte runs of every length up to a few words, from every bit of a byte, read back as the
// bits they were written from; the fields after them, and a run that ends the buffer
// exactly, read on in step.
TEST(BitStream, ByteRunsFromEveryBitReadBackInStep) {
  std::mt19937 rng(5);
  for (int lead = 0; lead < 8; ++lead) {
    for (size_t length = 0; length <= 40; ++length) {
      Bytes payload(length);
      for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
      // The lead and the two trailing fields need at most 7 + 7 + 19 = 33 bits, well within the 16
      // spare bytes.
      Bytes buffer(length + 16, 0xEE);
      bit_writer_t w(buffer.data(), buffer.size());
      w.put(0x5a, lead);
      for (uint8_t b : payload) w.put(b, 8);
      w.put(0x2d, 7);
      w.put(0x3ffff, 19);
      buffer.resize(static_cast<size_t>(w.finish()));
      bit_reader_t r(buffer.data(), buffer.size());
      // Only the low bits of 0x5a survive the write. With a lead of 3 that is 0x5a & 7 = 2, and
      // with a lead of 0 nothing is stored and 0 is read.
      EXPECT_EQ(r.get(lead), 0x5au & ((1u << lead) - 1));
      Bytes back(length, 0);
      r.get_bytes(back.data(), back.size());
      EXPECT_EQ(back, payload) << "lead " << lead << ", length " << length;
      EXPECT_EQ(r.bit_position(), static_cast<size_t>(lead) + 8 * length);
      // These two fields come straight after the run and show that get_bytes() left the reader on
      // the right bit.
      EXPECT_EQ(r.get(7), 0x2du);
      EXPECT_EQ(r.get(19), 0x3ffffu);

      // The same run at the very end of its buffer.
      Bytes tail(length + 1, 0);
      bit_writer_t t(tail.data(), tail.size());
      t.put(0x5a, lead);
      for (uint8_t b : payload) t.put(b, 8);
      tail.resize(static_cast<size_t>(t.finish()));
      bit_reader_t e(tail.data(), tail.size());
      e.get(lead);
      Bytes end_back(length, 0);
      e.get_bytes(end_back.data(), end_back.size());
      EXPECT_EQ(end_back, payload);
      // Only padding may remain. A lead of 3 leaves five bits and a lead of 0 leaves none.
      EXPECT_LT(e.bits_left(), 8u);
    }
  }
}

TEST(BitStream, RandomFieldsRoundTripFromAnyStartByte) {
  std::mt19937_64 rng(101);
  for (size_t offset = 0; offset < 4; ++offset) {
    // One random write to replay on reading. The width n matters only for kinds 0 and 1, since
    // varints carry their own length.
    struct Field {
      int kind;  // 0 bits, 1 bits64, 2 vluint7_64, 3 svarint, 4 svarint64
      int n;
      uint64_t v;
    };
    std::vector<Field> fields;
    for (int i = 0; i < 3000; ++i) {
      Field f{static_cast<int>(rng() % 5), 0, rng()};
      if (f.kind == 0) f.n = static_cast<int>(rng() % 33);
      if (f.kind == 1) f.n = static_cast<int>(rng() % 65);
      // Unshifted 64-bit random numbers would nearly all give the longest varints. A random shift
      // spreads the fields over the shorter lengths too.
      if (f.kind >= 2) f.v >>= rng() % 64;
      fields.push_back(f);
    }
    // The longest field is a ten-byte varint, so 3000 fields need at most 30000 bytes.
    Bytes buffer(offset + 40000);
    bit_writer_t w(buffer.data() + offset, buffer.size() - offset);
    for (const auto& f : fields) {
      switch (f.kind) {
        case 0: w.put(static_cast<uint32_t>(f.v), f.n); break;
        case 1: w.put_bits64(f.v, f.n); break;
        case 2: w.put_vluint7_64(f.v); break;
        case 3: w.put_svarint(static_cast<int32_t>(f.v)); break;
        case 4: w.put_svarint64(static_cast<int64_t>(f.v)); break;
      }
    }
    const size_t bits = w.bit_count();
    const int32_t n = w.finish();
    EXPECT_EQ(static_cast<size_t>(n), (bits + 7) / 8);
    bit_reader_t r(buffer.data() + offset, static_cast<size_t>(n));
    for (const auto& f : fields) {
      switch (f.kind) {
        // The writer was given all the bits of v, so the expected value is masked here. Width 0 is
        // handled apart because shifting a 32-bit value by 32 is undefined in C++, and the 64-bit
        // case below has the same limit. ASSERT ends the test at the first mismatch, since later
        // fields would be read out of step.
        case 0: ASSERT_EQ(r.get(f.n), f.n == 0 ? 0u : static_cast<uint32_t>(f.v) & (0xffffffffu >> (32 - f.n))); break;
        case 1: ASSERT_EQ(r.get_bits64(f.n), f.n == 0 ? 0 : f.v & (~uint64_t{0} >> (64 - f.n))); break;
        case 2: ASSERT_EQ(r.get_vluint7_64(), f.v); break;
        // Kind 3 wrote only the low 32 bits of v, so the same cast is applied before comparing.
        case 3: ASSERT_EQ(r.get_svarint(), static_cast<int32_t>(f.v)); break;
        case 4: ASSERT_EQ(r.get_svarint64(), static_cast<int64_t>(f.v)); break;
      }
    }
    EXPECT_EQ(r.bit_position(), bits);
  }
}

TEST(BitReader, PeekAndWindowDoNotConsume) {
  const Bytes b = hex("78 56 34 12 f0");
  bit_reader_t r(b.data(), b.size());
  EXPECT_EQ(r.peek32(), 0x12345678u);
  EXPECT_EQ(r.get(4), 8u);
  EXPECT_EQ(r.peek32(), 0x01234567u);
  // After four bits are consumed, 36 of the 40 remain. The mask keeps just those, so the check
  // does not depend on what the window holds above them.
  EXPECT_EQ(r.window() & 0xfffffffffull, 0xf01234567ull);
  r.skip(36);
  // Past the end a peek shows zero bits and does not fail.
  EXPECT_EQ(r.peek32(), 0u);
  EXPECT_EQ(r.bits_left(), 0u);
}

TEST(BitReader, WindowHoldsFullWidthNearTheEnd) {
  // Within the last 8 bytes, from any bit offset, a window still holds 56 bits when the
  // buffer has them, so that a skip of 56 succeeds.
  Bytes b(16);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x11 * i);
  // The last offset is 128 - 56 = 72, where exactly 56 bits are left.
  for (int offset = 0; offset <= 8 * 16 - 56; ++offset) {
    bit_reader_t r(b.data(), b.size());
    bit_reader_t check(b.data(), b.size());
    // Moves both readers forward in steps of at most 32 bits, the widest field get() is given
    // here. An offset of 72 goes as 32, 32 and 8.
    for (int left = offset; left > 0; left -= 32) {
      r.get(std::min(left, 32));
      check.get(std::min(left, 32));
    }
    // window() comes before skip() because it shows the bits ahead without consuming them. The
    // second reader fetches the same 56 bits through get_bits64() as an independent reference.
    const uint64_t win = r.window();
    r.skip(56);
    EXPECT_EQ(win & ((uint64_t{1} << 56) - 1), check.get_bits64(56)) << offset;
  }
}

TEST(BitReader, RefusesToReadPastItsBuffer) {
  const Bytes b = hex("ff ff ff 80 80");
  struct Case {
    const char* name;
    void (*read)(bit_reader_t&);
  };
  // The buffer holds 40 bits and each case asks for more. The varint case starts at the last two
  // bytes, both 80, so a third is expected. In the aligned case one bit uses up the first byte,
  // leaving four for a request of five.
  const Case cases[] = {
      {"get", [](bit_reader_t& r) { r.get(32), r.get(9); }},
      {"get_bits64", [](bit_reader_t& r) { r.get_bits64(41); }},
      {"skip", [](bit_reader_t& r) { r.window(), r.skip(41); }},
      {"varint runs off the end", [](bit_reader_t& r) { r.get(24), r.get_vluint7(); }},
      {"bytes", [](bit_reader_t& r) { uint8_t d[6]; r.get_bytes(d, 6); }},
      {"aligned bytes", [](bit_reader_t& r) { uint8_t d[5]; r.get(1), r.get_bytes_aligned(d, 5); }},
  };
  for (const auto& c : cases) {
    bit_reader_t r(b.data(), b.size());
    EXPECT_EQ(engine_error_of([&] { c.read(r); }), "bit stream: read past end") << c.name;
  }
  // Reading exactly 40 bits must succeed, so the limit itself is allowed.
  bit_reader_t exact(b.data(), b.size());
  EXPECT_EQ(exact.get_bits64(40), 0x8080ffffffull);
}

TEST(BitReader, RejectsOverlongVarints) {
  // The fifth byte of a 32-bit varint supplies bits 28 to 31, so 0f is its largest value and 10
  // would set bit 32. The second string is refused for continuing past five bytes, although its
  // value bits are all zero.
  const char* bad32[] = {"80 80 80 80 10", "80 80 80 80 80 00"};
  for (const char* text : bad32) {
    const Bytes b = hex(text);
    bit_reader_t r(b.data(), b.size());
    EXPECT_EQ(engine_error_of([&] { r.get_vluint7(); }), "bit stream: corrupt varint") << text;
  }
  // The tenth byte has room only for bit 63, so 02 would set bit 64.
  const Bytes b64 = hex("80 80 80 80 80 80 80 80 80 02");
  bit_reader_t r(b64.data(), b64.size());
  EXPECT_EQ(engine_error_of([&] { r.get_vluint7_64(); }), "bit stream: corrupt varint");
}

TEST(BitWriter, RefusesToWritePastItsBuffer) {
  uint8_t buffer[6] = {};
  // The writer is told of five bytes, and a word plus eight bits fills them exactly, so the first
  // finish() succeeds.
  bit_writer_t w(buffer, 5);
  w.put_word(1);
  w.put(1, 8);
  EXPECT_EQ(w.finish(), 5);
  // Writing may go on after finish(). The sixth byte is over the limit, and the test expects the
  // error from the next finish(), not from put().
  w.put(1, 8);
  EXPECT_EQ(engine_error_of([&] { w.finish(); }), "bit stream: buffer full");
  bit_writer_t w2(buffer, 5);
  w2.put(1, 1);
  // The single bit is padded to a full byte, leaving four bytes for a run of five.
  EXPECT_EQ(engine_error_of([&] { w2.put_bytes_aligned(buffer, 5); }), "bit stream: buffer full");
}

// The helpers give sizes in bits without writing. A varint costs 8 bits per started group of seven
// and at least 8, so 0 costs 8 and 128 costs 16. Signed sizes follow the folded value: 63 becomes
// 126 and fits one byte, while 64 becomes 128 and needs two.
TEST(SizeHelpers, Values) {
  struct Case {
    uint64_t v;
    int32_t bits;
  };
  const Case lengths[] = {{0, 0}, {1, 1}, {15, 4}, {16, 5}, {uint64_t{1} << 32, 33}, {~uint64_t{0}, 64}};
  for (const auto& c : lengths) EXPECT_EQ(qzd::bit_length64(c.v), c.bits) << c.v;
  EXPECT_EQ(qzd::vluint7_bits(0), 8);
  EXPECT_EQ(qzd::vluint7_bits(127), 8);
  EXPECT_EQ(qzd::vluint7_bits(128), 16);
  const int32_t svarints[][2] = {{0, 8}, {63, 8}, {64, 16}, {-64, 8}, {-65, 16}, {INT32_MIN, 40}};
  for (const auto& c : svarints) EXPECT_EQ(qzd::svarint_bits(c[0]), c[1]) << c[0];
  // The folded value is 2^64 - 1, which takes ten bytes, in line with the ten-byte string expected
  // from put_svarint64().
  EXPECT_EQ(qzd::svarint64_bits(INT64_MIN), 80);
  EXPECT_EQ(qzd::svarint64_bits(-1), 8);
}

}  // namespace
