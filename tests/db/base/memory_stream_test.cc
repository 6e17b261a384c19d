// test-label: engine
#include "db/base/memory_stream.h"

#include <gtest/gtest.h>

#include "tests/support/hex_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/base/engine_heap.h"

namespace {

using qzd::memses_t;

using Bytes = std::vector<uint8_t>;

// "AC 02" -> {0xAC, 0x02}
using test_hex::hex;

// Asks copy_out for everything with a count of -1, so the buffer must already hold size() bytes.
// The read position stays where it is, which lets a test compare the bytes first and then read the
// same stream.
Bytes contents(const memses_t& s) {
  Bytes out(s.size());
  s.copy_out(out.data(), -1);
  return out;
}

void put(memses_t& s, const Bytes& bytes) { s.write(bytes.data(), bytes.size()); }

// The message of the engine error `f` raises, or "" when it raises none.
using test_hex::engine_error_of;

TEST(Vluint7, EncodedBytes) {
  struct Case {
    uint64_t value;
    const char* bytes;
  };
  // Seven bits go into each byte, lowest group first, with the high bit set while more follow. For
  // 300 the low seven bits are 0x2C, written as AC, and the remaining 300 >> 7 = 2 is written as
  // 02.
  const Case cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {16383, "FF 7F"},
      {16384, "80 80 01"},
      {0xFFFFFFFF, "FF FF FF FF 0F"},
      {0x100000000, "80 80 80 80 10"},
      {UINT64_MAX, "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const Case& c : cases) {
    memses_t s;
    // A value that fits 32 bits goes through both writers, which must agree byte for byte. The
    // reset keeps the first encoding out of the second comparison.
    if (c.value <= UINT32_MAX) {
      qzd::write_vluint7(static_cast<uint32_t>(c.value), s);
      EXPECT_EQ(contents(s), hex(c.bytes)) << c.value;
      s.reset();
    }
    qzd::write_vluint7_64(c.value, s);
    EXPECT_EQ(contents(s), hex(c.bytes)) << c.value;
    EXPECT_EQ(qzd::readVluint7(s), c.value);
    EXPECT_EQ(s.read(nullptr, 0), 0u);
    uint8_t rest;
    EXPECT_EQ(s.read(&rest, 1), 0u);  // the reader took exactly the number's bytes
  }
}

TEST(Vluint7, ReadersCheckLengthAndWidth) {
  struct Case {
    const char* bytes;
    int width;  // 32: read_vl_u32, 64: readVluint7
    bool ok;
    uint64_t value;
  };
  // Nine bytes carry 63 bits, so a tenth byte may add only bit 63: 01 gives 0x8000000000000000 and
  // 02 overflows. In the same way four bytes carry 28 bits, so the fifth may be at most 0F for the
  // 32-bit reader. Padding with zero groups is accepted as long as the byte limit holds.
  const Case cases[] = {
      {"", 64, false, 0},
      {"80", 64, false, 0},
      {"FF FF", 64, false, 0},
      {"80 80 80 80 80 80 80 80 80 80", 64, false, 0},  // continues at the tenth byte
      {"80 80 80 80 80 80 80 80 80 80 00", 64, false, 0},
      {"FF FF FF FF FF FF FF FF FF 02", 64, false, 0},  // passes 64 bits
      {"80 80 80 80 80 80 80 80 80 01", 64, true, 0x8000000000000000},
      {"80 80 80 80 80 80 80 80 00", 64, true, 0},
      {"FF FF FF FF 0F", 32, true, 0xFFFFFFFF},
      {"FF FF FF FF 10", 32, false, 0},  // passes 32 bits
      {"80 80 80 80 80 00", 32, false, 0},  // longer than 5 bytes
      {"80 80 80 80 00", 32, true, 0},
      {"", 32, false, 0},
  };
  for (const Case& c : cases) {
    memses_t s;
    put(s, hex(c.bytes));
    uint64_t value = 0;
    const std::string error = engine_error_of([&] {
      if (c.width == 64) {
        value = qzd::readVluint7(s);
      } else {
        uint32_t v32 = 0;
        EXPECT_EQ(qzd::read_vl_u32(s, &v32), 0);
        value = v32;
      }
    });
    if (c.ok) {
      EXPECT_EQ(error, "") << c.bytes;
      EXPECT_EQ(value, c.value) << c.bytes;
    } else {
      // The 32-bit reader reports its failures under the same message as the 64-bit one, so the
      // width is printed to tell the cases apart.
      EXPECT_EQ(error, "readVluint7: corrupted value") << c.bytes << " width " << c.width;
    }
  }
  memses_t s;
  EXPECT_EQ(qzd::write_vl_u64(s, UINT64_MAX - 1), 0);
  EXPECT_EQ(qzd::write_vl_u32(s, 300), 0);
  uint64_t big = 0;
  uint32_t small = 0;
  // The stream holds no type tags, so the reads must follow the order of the writes.
  EXPECT_EQ(qzd::read_vl_u64(s, &big), 0);
  EXPECT_EQ(qzd::read_vl_u32(s, &small), 0);
  EXPECT_EQ(big, UINT64_MAX - 1);
  EXPECT_EQ(small, 300u);
}

// The block returned by read_vl_wstr belongs to the caller and goes back through engine_free once
// copied. Null becomes a visible marker so that it can't be confused with an empty text.
std::u16string read_text(memses_t& s) {
  char16_t* text = qzd::read_vl_wstr(s);
  if (!text) return u"<null>";
  std::u16string out(text);
  qzd::engine_free(text);
  return out;
}

TEST(StreamText, WrittenBytesAndRoundTrips) {
  struct Case {
    const char16_t* text;
    const char* bytes;
  };
  // The prefix counts encoded bytes, not UTF-16 units: U+00E9 is one unit but has length 02.
  // U+1F600 is the pair D83D DE00, and each half becomes three bytes, giving length 06 instead of
  // the four bytes of standard UTF-8.
  const Case cases[] = {
      {nullptr, "00"},
      {u"", "00"},
      {u"ab", "02 61 62"},
      {u"\u00E9", "02 C3 A9"},
      {u"\u20AC", "03 E2 82 AC"},
      {u"\U0001F600", "06 ED A0 BD ED B8 80"},  // surrogates one unit at a time
  };
  for (const Case& c : cases) {
    memses_t s;
    EXPECT_EQ(qzd::write_vl_wstr(s, c.text), 0);
    EXPECT_EQ(contents(s), hex(c.bytes)) << c.bytes;
    // Null and empty texts are both written as length 0, so a null text comes back empty.
    EXPECT_EQ(read_text(s), c.text ? c.text : u"");
  }
  // Long texts leave the stack buffers and cross stream chunks.
  std::u16string long_text;
  // Every seventh character is moved up by 0x400, where it takes two bytes instead of one, so a
  // mix-up of unit and byte counts would show.
  for (int i = 0; i < 3000; ++i) long_text += static_cast<char16_t>(u'a' + i % 26 + (i % 7 == 0 ? 0x400 : 0));
  memses_t s;
  // write_cstr adds neither a length nor a terminator, and null adds nothing. The three raw bytes
  // must therefore be taken off before the first length can be read.
  qzd::sess_t::write_cstr(s, "xyz");
  qzd::sess_t::write_cstr(s, nullptr);
  ASSERT_EQ(qzd::write_vl_wstr(s, long_text.c_str()), 0);
  ASSERT_EQ(qzd::write_vl_wstr(s, u"tail"), 0);
  char head[3];
  ASSERT_EQ(s.read(head, 3), 3u);
  EXPECT_EQ(std::string(head, 3), "xyz");
  EXPECT_EQ(read_text(s), long_text);
  EXPECT_EQ(read_text(s), u"tail");
}

TEST(StreamText, CorruptTextRaisesInsteadOfReadingOn) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // The first two rows announce more bytes than follow; FF FF FF FF 07 is 0x7FFFFFFF, the largest
  // length without bit 31. In the cut sequence A9 is present but lies outside the length of 1, so
  // the decoder may not use it. The last two rows fail while the length itself is read, hence the
  // other message.
  const Case cases[] = {
      {"length past the end", hex("05 61 62"), "read_vl_wstr: corrupted value"},
      {"long length past the end", hex("FF FF FF FF 07 61 62 63"), "read_vl_wstr: corrupted value"},
      {"bad continuation", hex("02 C3 41"), "read_vl_wstr: corrupted value"},
      {"sequence cut by the length", hex("01 C3 A9"), "read_vl_wstr: corrupted value"},
      {"bad lead byte", hex("01 FF"), "read_vl_wstr: corrupted value"},
      {"no length", hex(""), "readVluint7: corrupted value"},
      {"length past 32 bits", hex("80 80 80 80 80 01"), "readVluint7: corrupted value"},
  };
  for (const Case& c : cases) {
    memses_t s;
    put(s, c.bytes);
    EXPECT_EQ(engine_error_of([&] { read_text(s); }), c.error) << c.name;
  }
  // A length with bit 31 set is the null text.
  memses_t s;
  // The fifth byte contributes 8 << 28 = 0x80000000, which is bit 31 alone.
  put(s, hex("80 80 80 80 08 41"));
  EXPECT_EQ(read_text(s), u"<null>");
  // A zero byte ends the text; the bytes after it are still consumed.
  s.reset();
  put(s, hex("03 61 00 62 01 7A"));
  EXPECT_EQ(read_text(s), u"a");
  EXPECT_EQ(read_text(s), u"z");
}

TEST(Memses, ChunksSeekAndReadsPastTheEnd) {
  memses_t s;
  Bytes data(5000);
  // The i / 256 term shifts the pattern by one every 256 bytes, so data taken from a wrong
  // multiple of 256 doesn't match by accident.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(s.write(data.data(), 3000), 3000u);
  EXPECT_EQ(s.write(data.data() + 3000, 2000), 2000u);
  EXPECT_EQ(s.size(), 5000u);

  std::vector<size_t> chunk_sizes;
  s.for_each_chunk([](const uint8_t*, size_t used, void* ctx) {
    static_cast<std::vector<size_t>*>(ctx)->push_back(used);
  }, &chunk_sizes);
  // The second write first fills the open chunk with 1088 bytes (3000 + 1088 = 4088), and the
  // remaining 912 start a new one.
  EXPECT_EQ(chunk_sizes, (std::vector<size_t>{4088, 912}));

  Bytes got(200);
  s.seek_read(4088);
  ASSERT_EQ(s.read(got.data(), 100), 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, data.begin() + 4088));

  s.seek_read(4000);  // a read across the chunk border
  // 88 of these bytes come from the first chunk and 112 from the second.
  ASSERT_EQ(s.read(got.data(), 200), 200u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 4000));

  s.seek_read(4900);  // past the end: what is there, then nothing
  EXPECT_EQ(s.read(got.data(), 200), 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, data.begin() + 4900));
  EXPECT_EQ(s.read(got.data(), 200), 0u);
  s.write("AB", 2);  // bytes written later are read next
  EXPECT_EQ(s.read(got.data(), 200), 2u);
  EXPECT_EQ(got[0], 'A');

  // Seeking beyond the end isn't an error. Reads there return 0, and a later seek makes the data
  // reachable again.
  s.seek_read(100000);
  EXPECT_EQ(s.read(got.data(), 10), 0u);
  s.seek_read(0);
  Bytes all(6000);
  EXPECT_EQ(s.read(all.data(), all.size()), 5002u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));

  // copy_out ignores the read position; copy_to pumps from it.
  Bytes first(10);
  EXPECT_EQ(s.copy_out(first.data(), 10), 10u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
  s.seek_read(1000);
  memses_t other;
  // From position 1000 only 5002 - 1000 = 4002 bytes remain, so the count returned is less than
  // the 4500 asked for.
  EXPECT_EQ(s.copy_to(other, 4500), 4002u);
  EXPECT_EQ(other.size(), 4002u);
  Bytes copied = contents(other);
  EXPECT_TRUE(std::equal(data.begin() + 1000, data.end(), copied.begin()));

  s.reset();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.read(got.data(), 10), 0u);
  EXPECT_EQ(s.copy_out(got.data(), -1), 0u);
  // reset also takes the read position back to the start; otherwise this new byte would not be
  // read.
  s.write("x", 1);
  EXPECT_EQ(s.read(got.data(), 10), 1u);
}

TEST(Memses, EmptyStreamReadsNothing) {
  memses_t s;
  uint8_t b;
  EXPECT_EQ(s.read(&b, 1), 0u);
  // Seeking must also work on a stream that has never been written to.
  s.seek_read(0);
  EXPECT_EQ(s.read(&b, 1), 0u);
  EXPECT_EQ(engine_error_of([&] { qzd::readVluint7(s); }), "readVluint7: corrupted value");
}

// Cutting a stream back keeps exactly the bytes before the cut, in whichever chunk it
// falls; writes go on after them and reads start over. Swapping exchanges contents and read
// positions.
TEST(MemoryStream, TruncateAndSwap) {
  // Three full chunks and a partial one let the cuts fall just before, on and just after a border,
  // deep in the third chunk, at the end and past it.
  Bytes all(3 * memses_t::kChunkData + 100);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 31 + 7);
  const size_t chunk = memses_t::kChunkData;
  for (const size_t cut : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk + 5, all.size(),
                           all.size() + 10}) {
    SCOPED_TRACE(cut);
    memses_t s;
    put(s, all);
    uint8_t first[3];
    // Moves the read position off zero, so the full read below proves that truncate puts it back.
    ASSERT_EQ(s.read(first, 3), 3u);
    s.truncate(cut);
    // A cut past the end keeps everything and doesn't lengthen the stream.
    const size_t kept = std::min(cut, all.size());
    Bytes expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
    EXPECT_EQ(contents(s), expected);
    put(s, hex("AA BB"));
    expected.push_back(0xAA);
    expected.push_back(0xBB);
    EXPECT_EQ(contents(s), expected);
    // The spare byte gives the read room to return too much; it is dropped again before the
    // comparison.
    Bytes read(expected.size() + 1);
    EXPECT_EQ(s.read(read.data(), read.size()), expected.size());
    read.pop_back();
    EXPECT_EQ(read, expected);
  }
  memses_t a, b;
  put(a, all);
  put(b, hex("01 02 03"));
  uint8_t one;
  ASSERT_EQ(b.read(&one, 1), 1u);
  a.swap(b);
  EXPECT_EQ(contents(a), hex("01 02 03"));
  EXPECT_EQ(contents(b), all);
  uint8_t rest[3];
  EXPECT_EQ(a.read(rest, 3), 2u);  // a took b's read position
  EXPECT_EQ(rest[0], 0x02);
  // After the swap b holds the long, multi-chunk contents, so this resets chunks that were filled
  // through a.
  b.reset();
  EXPECT_EQ(b.size(), 0u);
}

}  // namespace
