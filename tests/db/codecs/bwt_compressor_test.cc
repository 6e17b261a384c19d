// test-label: codecs
// The Burrows-Wheeler string coder: the bit model, the arithmetic coder (with a carry
// rippling through several 0xFF bytes), the suffix sort, blocks pinned byte by byte (golden
// bytes from an independent model of the format), the page layout, the writer's
// accounting (overflow, checkpoint and replay) and corrupt input.
#include "db/codecs/bwt_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/support/hex_bytes.h"
#include "tests/db/codecs/string_column_fixture.h"

namespace {

using namespace string_test;
using Bytes = std::vector<uint8_t>;
using qzd::bwt_arith_decoder_t;
using qzd::bwt_arith_encoder_t;
using qzd::bwt_bit_model_t;
using qzd::bwt_block_scratch_t;

Bytes encode_block(std::string_view input) {
  Bytes out;
  bwt_block_scratch_t scratch;
  const size_t size = qzd::bwt_encode_block(reinterpret_cast<const uint8_t*>(input.data()), input.size(), out, scratch);
  EXPECT_EQ(size, out.size());
  return out;
}

std::string decode_block(const Bytes& block, size_t capacity) {
  std::string out(capacity, '\x7f');
  bwt_block_scratch_t scratch;
  const size_t n = qzd::bwt_decode_block(block.data(), block.size(), reinterpret_cast<uint8_t*>(out.data()), capacity,
                                         scratch);
  out.resize(n);
  return out;
}

// ---- bit model and arithmetic coder ----

TEST(BwtBitModel, StartsEvenAndAdapts) {
  bwt_bit_model_t m;
  EXPECT_EQ(m.mps, 1u);
  EXPECT_EQ(m.p, 0x8000u);
  EXPECT_EQ(m.n, 1);
  EXPECT_EQ(m.r, 0);
  struct Step {
    bool was_mps;
    uint32_t mps, p;
    int32_t n, r;
  };
  const Step steps[] = {
      {true, 1, 0x8000, 1, 1},   // r < n: the run grows
      {true, 1, 43690, 2, 0},    // r = n: n + 1, p = 2 x 65536 / 3
      {true, 1, 43690, 2, 1},
      {true, 1, 43690, 2, 2},
      {true, 1, 49152, 3, 0},    // 3 x 65536 / 4
      {false, 1, 43690, 2, 0},   // n - 1, p for the new n; the run is kept
      {false, 1, 0x8000, 1, 0},
      {false, 0, 0x8000, 1, 0},  // n = 1: the more probable bit flips
  };
  for (const Step& s : steps) {
    m.update(s.was_mps);
    EXPECT_EQ(m.mps, s.mps);
    EXPECT_EQ(m.p, s.p);
    EXPECT_EQ(m.n, s.n);
    EXPECT_EQ(m.r, s.r);
  }
}

std::vector<uint32_t> bits_of(const char* text) {
  std::vector<uint32_t> bits;
  for (const char* p = text; *p; ++p) bits.push_back(*p == '1' ? 1u : 0u);
  return bits;
}

Bytes arith_encode(const std::vector<uint32_t>& bits, int* longest_carry = nullptr) {
  Bytes out;
  bwt_arith_encoder_t coder(out);
  bwt_bit_model_t m;
  for (const uint32_t b : bits) coder.encode(m, b);
  coder.finish();
  if (longest_carry) *longest_carry = coder.longest_carry();
  return out;
}

std::vector<uint32_t> arith_decode(const Bytes& data, size_t count) {
  bwt_arith_decoder_t coder(data.data(), data.size());
  bwt_bit_model_t m;
  std::vector<uint32_t> bits;
  for (size_t i = 0; i < count; ++i) bits.push_back(coder.decode(m));
  return bits;
}

TEST(BwtArithmeticCoder, PinnedOutputs) {
  struct Case {
    const char* bits;
    const char* bytes;
    int carry;
  };
  const Case cases[] = {
      // One more probable bit: R = 0x7FFF, one shift; finishing sets bit 14 and shifts
      // two bits: k = 3, one byte from bit 18 down.
      {"1", "20", 0},
      // The low register reaches 32 FF FF FF; a carry turns it into 33 00 00 00.
      {"1101011110110101001011000001010100011111", "33 00 00 00 00 20", 3},
  };
  for (const Case& c : cases) {
    int carry = -1;
    const Bytes out = arith_encode(bits_of(c.bits), &carry);
    EXPECT_EQ(test_hex::text(out), test_hex::text(test_hex::bytes(c.bytes))) << c.bits;
    EXPECT_EQ(carry, c.carry) << c.bits;
    EXPECT_EQ(arith_decode(out, std::strlen(c.bits)), bits_of(c.bits)) << c.bits;
  }
}

TEST(BwtArithmeticCoder, RoundTripsAndIgnoresWhatFollows) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const double p = std::array{0.5, 0.8, 0.95, 0.995}[round % 4];
    std::bernoulli_distribution one(p);
    std::vector<uint32_t> bits(rng() % 3000);
    for (uint32_t& b : bits) b = one(rng) ? 1u : 0u;
    const Bytes out = arith_encode(bits);
    // The final bytes leave the value decodable whatever bytes come after them.
    for (const uint8_t fill : {0x00, 0xFF, 0x5A}) {
      Bytes followed = out;
      followed.insert(followed.end(), 8, fill);
      EXPECT_EQ(arith_decode(followed, bits.size()), bits) << round << " " << int{fill};
    }
  }
}

// ---- suffix sort ----

TEST(BwtSuffixSort, MatchesAPlainSort) {
  std::mt19937 rng(5);
  std::vector<std::string> inputs = {"", "a", "banana", std::string(300, 'a'), "abababababababab", "\xff\x00\xff\x00\x01"};
  for (int i = 0; i < 60; ++i) {
    std::string s(rng() % 400, ' ');
    const int span = 1 + static_cast<int>(rng() % 4);
    for (char& c : s) c = static_cast<char>(0xFE + static_cast<int>(rng() % span));  // bytes above 0x7F too
    inputs.push_back(s);
  }
  bwt_block_scratch_t scratch;
  for (const std::string& s : inputs) {
    std::vector<int32_t> expect(s.size() + 1);
    std::iota(expect.begin(), expect.end(), 0);
    const std::string_view v(s);
    // Unsigned bytes, a proper prefix first: what std::string_view compares.
    std::sort(expect.begin(), expect.end(), [&](int32_t a, int32_t b) { return v.substr(a) < v.substr(b); });
    qzd::bwt_sort_suffixes(reinterpret_cast<const uint8_t*>(s.data()), s.size(), scratch);
    EXPECT_EQ(std::vector<int32_t>(scratch.sa.begin(), scratch.sa.begin() + static_cast<ptrdiff_t>(s.size() + 1)),
              expect)
        << test_hex::text(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
}

// ---- blocks ----

TEST(BwtBlock, PinnedBlocks) {
  struct Case {
    const char* name;
    std::string input;
    const char* block;
  };
  const Case cases[] = {
      // One distinct byte: N, S = 1 and the byte; three bytes while N < 128.
      {"one byte, N < 128", "aaaa", "04 01 61"},
      {"one byte, N = 128", std::string(128, 'x'), "80 01 01 78"},
      // N 6, S 3, M 2, coded 63 74; then bits: primary 4 (the sorted suffixes are "",
      // a, ana, anana, banana, na, nana), the alphabet (0: no zero byte, 61, then 1 for
      // 62, eleven 0s, 1 for 6E) and an escape model with the single symbol 0 (the
      // escapes are 0, 0, 0), which codes each escape in no bits.
      {"banana", "banana", "06 03 02 63 74 04 C2 02 A0 01"},
      // A page's area "ab\0c\0": escapes 1, 1, 1, 1 take symbols 1 and 0.
      {"page area", std::string("ab\0c\0", 5), "05 04 02 78 00 03 C3 66 00 92 00"},
  };
  for (const Case& c : cases) {
    const Bytes block = encode_block(c.input);
    EXPECT_EQ(test_hex::text(block), test_hex::text(test_hex::bytes(c.block))) << c.name;
    EXPECT_EQ(decode_block(block, c.input.size()), c.input) << c.name;
  }
}

TEST(BwtBlock, AllByteValuesWriteNoAlphabet) {
  // Every byte value, in a scrambled order, then some text.
  std::string input(256, '\0');
  for (int i = 0; i < 256; ++i) input[static_cast<size_t>(i)] = static_cast<char>((i * 97 + 13) & 0xFF);
  input += "the quick brown fox";
  const Bytes block = encode_block(input);
  EXPECT_EQ(decode_block(block, input.size()), input);

  // A plain model of the transform and the move-to-front list: the primary row and the
  // escapes the block must carry.
  const std::string_view v(input);
  const size_t n = input.size();
  std::vector<size_t> rows(n + 1);
  std::iota(rows.begin(), rows.end(), size_t{0});
  std::sort(rows.begin(), rows.end(), [&](size_t a, size_t b) { return v.substr(a) < v.substr(b); });
  std::vector<uint8_t> list(256);
  std::iota(list.begin(), list.end(), uint8_t{0});
  uint32_t primary = 0;
  std::vector<int64_t> escapes;
  for (size_t row = 0; row <= n; ++row) {
    if (rows[row] == 0) {
      primary = static_cast<uint32_t>(row);
      continue;
    }
    const uint8_t b = static_cast<uint8_t>(v[rows[row] - 1]);
    const size_t q = static_cast<size_t>(std::find(list.begin(), list.end(), b) - list.begin());
    if (q == 1) std::swap(list[0], list[1]);
    if (q >= 2) {
      escapes.push_back(static_cast<int64_t>(q) - 2);
      list.erase(list.begin() + static_cast<ptrdiff_t>(q));
      list.insert(list.begin(), b);
    }
  }

  // N (2 bytes), S = 0, M, the coded bytes; then the primary row and, with no alphabet
  // bits, straight away the escape model and the escapes.
  ASSERT_GE(block.size(), 4u);
  EXPECT_EQ((block[0] & 0x7F) | (block[1] & 0x7F) << 7, static_cast<int>(n));
  EXPECT_EQ(block[2], 0);
  size_t pos = 3;
  uint32_t m = 0;
  for (int shift = 0;; shift += 7) {
    m |= uint32_t{block[pos] & 0x7Fu} << shift;
    if (!(block[pos++] & 0x80)) break;
  }
  pos += m;
  ASSERT_LE(pos, block.size());
  qzd::bit_reader_t r(block.data() + pos, block.size() - pos);
  EXPECT_EQ(r.get_vluint7(), primary);
  qzd::stringCompressor model;
  model.read_model(r);
  for (const int64_t e : escapes) ASSERT_EQ(model.decode_value(r), e);
  EXPECT_LT(r.bits_left(), 8u);
}

TEST(BwtBlock, RoundTrips) {
  std::mt19937 rng(9);
  std::vector<std::string> inputs = {"a", "ab", std::string(1, '\0') + "\xff", std::string(127, 'z'),
                                     std::string(100000, 'q')};
  std::string text;
  while (text.size() < 81919) text += std::string_view("Rue de la Paix\0Via Roma 12\0Hauptstra\xc3\x9f" "e 7\0", 42);
  text.resize(81919);
  inputs.push_back(text);
  for (int i = 0; i < 30; ++i) {
    std::string s(1 + rng() % 5000, ' ');
    const int span = 1 + static_cast<int>(rng() % 256);
    for (char& c : s) c = static_cast<char>(rng() % static_cast<unsigned>(span));
    inputs.push_back(s);
  }
  for (const std::string& s : inputs) {
    const Bytes block = encode_block(s);
    EXPECT_EQ(decode_block(block, s.size()), s) << s.size();
    // A block never decodes into less room than its N.
    if (s.size() > 1) {
      EXPECT_EQ(raised([&] { decode_block(block, s.size() - 1); }), "BWT: corrupt page");
    }
  }
}

TEST(BwtBlock, CorruptBlocksRaise) {
  const Bytes banana = test_hex::bytes("06 03 02 63 74 04 C2 02 A0 01");
  // An escape model whose only symbol gives the escape 5 (list position 7 of 3).
  Bytes wild = test_hex::bytes("06 03 02 63 74");
  {
    Bytes bits(64);
    qzd::bit_writer_t w(bits.data(), bits.size());
    w.put_vluint7(4);
    w.put(0, 1);
    w.put(0x61, 8);
    w.put(0b1000000000001, 13);  // 62 and 6E occur
    qzd::stringCompressor model;
    model.reset_model();
    model.add_value(5);
    model.write_model(w);
    model.set_previous(0);
    model.encode_next(w, 5);
    bits.resize(static_cast<size_t>(w.finish()));
    wild.insert(wild.end(), bits.begin(), bits.end());
  }
  struct Case {
    const char* name;
    Bytes block;
  };
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = banana;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"empty", {}},
      {"N = 0", test_hex::bytes("00 02 02 00 00")},
      {"N beyond the room", test_hex::bytes("07 01 61")},
      {"single byte missing", test_hex::bytes("06 01")},
      {"M beyond the block", with(2, 0x20)},
      {"primary 0", with(5, 0x00)},
      {"primary beyond N", with(5, 0x07)},
      {"smallest byte 0", test_hex::bytes("06 03 02 63 74 04 00 00 A0 01")},
      {"alphabet past 255", test_hex::bytes("06 03 02 63 74 04 FE 01 00 00")},
      {"escape beyond the list", wild},
      {"vluint7 without end", test_hex::bytes("86 86 86 86 86 86")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { decode_block(c.block, 6); }), "BWT: corrupt page") << c.name;
  }
}

// ---- pages ----

TEST_F(StringColumn, BwtPinnedPages) {
  const Rows rows = {"ab", "ab", std::nullopt, "ab", "c"};
  // Written by the writer's policy here: the whole area "ab\0c\0" as the block. Mask
  // bits 1 0 and rows 1 1 0 1 1; L = 5; compressed, K = 11; the block; no plain bytes;
  // repeat bits 0 1 1 0 (the null row does not break the run).
  Bytes expect = fields("3:8 1:8 1:1 0:1 1:1 1:1 0:1 1:1 1:1 5:8 1:1 11:8");
  const Bytes block = test_hex::bytes("05 04 02 78 00 03 C3 66 00 92 00");
  expect.insert(expect.end(), block.begin(), block.end());
  expect.push_back(0b0110);
  EXPECT_EQ(test_hex::text(encode(rows, 3)), test_hex::text(expect));
  EXPECT_EQ(decode(expect, rows.size()).values, rows);

  // The same rows with the area left plain: compressed 0, then the area's bytes.
  const Bytes plain = fields("3:8 1:8 1:1 0:1 1:1 1:1 0:1 1:1 1:1 5:8 0:1  'a':8 'b':8 0:8 'c':8 0:8  0:1 1:1 1:1 0:1");
  EXPECT_EQ(decode(plain, rows.size()).values, rows);

  // Only empty strings: L = 0 and nothing after it.
  EXPECT_EQ(encode({"", std::nullopt, ""}, 3), fields("3:8 1:8 1:1 0:1 1:1 0:1 1:1 0:8"));
  EXPECT_EQ(decode(fields("3:8 1:8 1:1 0:1 1:1 0:1 1:1 0:8"), 3).values, (Rows{"", std::nullopt, ""}));
}

// A Burrows-Wheeler coder bound to rows, driven as a page writer would.
struct bwt_page_t {
  bwt_page_t(const qzd::aggr_t& layout, const Rows& values) : set(layout) {
    rows = fill_rows(layout, set, values);
    context.entries = rows.data();
    context.entry_count = static_cast<int32_t>(rows.size());
    context.layout = &layout;
    context.page_size = 8192;
    coder.set_context(&context);
    coder.set_column(0);
  }
  Bytes encode() {
    Bytes out(1 << 18);
    qzd::bit_writer_t w(out.data(), out.size());
    w.put_vluint7(3);
    coder.encode(w);
    out.resize(static_cast<size_t>(w.finish()));
    return out;
  }

  page_test::row_set_t set;
  std::vector<qzd::page_row_t*> rows;
  qzd::coder_context_t context;
  qzd::BWTCompressor coder;
};

TEST_F(StringColumn, BwtBlockWithPlainTail) {
  Rows rows;
  for (int i = 0; i < 40; ++i) rows.push_back("Street " + std::to_string(i % 7));
  bwt_page_t page(layout_, rows);
  for (int i = 0; i < 25; ++i) page.coder.add_value(*page.rows[static_cast<size_t>(i)]);
  const int32_t size = page.coder.total_size_bits();
  const int32_t covered = page.coder.plain_start();
  EXPECT_EQ(covered, static_cast<int32_t>(page.coder.area().size()));
  for (size_t i = 25; i < rows.size(); ++i) page.coder.add_value(*page.rows[i]);
  EXPECT_EQ(page.coder.plain_start(), covered);
  EXPECT_GT(page.coder.area().size(), static_cast<size_t>(covered));
  // Values after the block are counted plainly: 8 bits per byte and 1 per row.
  EXPECT_EQ(page.coder.cached_size_bits(),
            size + 15 + 8 * static_cast<int32_t>(page.coder.area().size() - static_cast<size_t>(covered)));
  const Bytes section = page.encode();
  EXPECT_EQ(decode(section, rows.size()).values, rows);
}

TEST_F(StringColumn, BwtValueAfterTheEstimateStillRepeats) {
  // The estimate leaves the previous value in place, so a value equal to the last one
  // before it is a repeat, as the page writes it.
  bwt_page_t page(layout_, {"a", "a", "b"});
  page.coder.add_value(*page.rows[0]);
  page.coder.total_size_bits();
  page.coder.add_value(*page.rows[1]);
  page.coder.add_value(*page.rows[2]);
  EXPECT_EQ(page.coder.area(), std::string_view("a\0b\0", 4));
  EXPECT_EQ(decode(page.encode(), 3).values, (Rows{"a", "a", "b"}));
}

TEST_F(StringColumn, BwtEstimateBoundsTheCodedSize) {
  for (const Rows& rows : {Rows{"x"}, Rows{"Main Street", std::nullopt, "Main Street", "Elm"},
                           Rows(100, std::string("Hauptstraße"))}) {
    bwt_page_t page(layout_, rows);
    const int32_t estimate = page.coder.recompute_size();
    // The estimate's 8 spare bits cover the compressed bit and the alignment.
    const int32_t bits = 8 * static_cast<int32_t>(page.encode().size());
    EXPECT_LE(bits, estimate + 7);
    EXPECT_GE(bits, estimate - 7);
  }
}

TEST_F(StringColumn, BwtAreaOverflowAndReplay) {
  const std::string big(40000, 'q');
  bwt_page_t page(layout_, {big, big + "r", big + "s", "t"});
  qzd::BWTCompressor& coder = page.coder;
  coder.add_value(*page.rows[0]);
  const int32_t before = coder.add_value(*page.rows[1]);
  EXPECT_EQ(coder.area().size(), 80003u);
  EXPECT_FALSE(coder.overflowed());
  // 40,002 more bytes do not fit in 81,920: more than any page holds.
  EXPECT_EQ(coder.add_value(*page.rows[2]), before + 16 * 8192 - 255);
  EXPECT_TRUE(coder.overflowed());
  EXPECT_EQ(coder.area().size(), 80003u);
  // After an overflow the size is no longer estimated with a block.
  EXPECT_EQ(coder.plain_start(), 0);
  coder.total_size_bits();
  EXPECT_EQ(coder.plain_start(), 0);

  // Back to the checkpoint before the last value (the area never held it), then the
  // replay: the rows before it count down, the last one answers more than a page holds.
  const int32_t saved = coder.cached_size_bits();
  coder.reset_statistics(true);
  EXPECT_EQ(coder.area().size(), 80003u);
  EXPECT_EQ(coder.add_value_saved(*page.rows[0]), saved - 2);
  EXPECT_EQ(coder.add_value_saved(*page.rows[1]), saved - 2);
  EXPECT_EQ(coder.add_value_saved(*page.rows[2]), (8192 - 16) * 16);
  coder.release_statistics();

  EXPECT_EQ(raised([&] { coder.add_value_inserted(*page.rows[3]); }), "rand insert in BWTCompressor");
  EXPECT_EQ(raised([&] { coder.remove_value_estimate(*page.rows[3]); }), "delete node in BWTCompressor");
  EXPECT_EQ(coder.size_without(*page.rows[3]), 0x20000);
}

TEST_F(StringColumn, BwtWriterRefusesRowsItDidNotAccount) {
  bwt_page_t page(layout_, {"a", "b"});
  page.coder.add_value(*page.rows[0]);
  // The second row was never accounted: its string is not in the area.
  EXPECT_EQ(raised([&] { page.encode(); }), "BWTCompressor: statistics out of step");
}

TEST_F(StringColumn, CorruptBwtSectionsRaise) {
  struct Case {
    const char* name;
    Bytes section;
    size_t rows;
    const char* error = "BWT: corrupt page";
  };
  auto section = [](const char* head, const Bytes& tail) {
    Bytes b = fields(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Case cases[] = {
      {"area beyond 81,920 bytes", fields("3:8 1:8 0:1 0x81:8 0x80:8 0x05:8 0:1"), 1},
      {"block longer than the page", fields("3:8 1:8 0:1 2:8 1:1 0x7f:8 0:7 1:8"), 1},
      {"block beyond the area", section("3:8 1:8 0:1 2:8 1:1 3:8 0:6", test_hex::bytes("07 01 61")), 1},
      {"string without its zero byte", fields("3:8 1:8 0:1 1:8 0:1 0:6 'a':8 0:1"), 1},
      {"more strings than the area holds", fields("3:8 1:8 0:1 2:8 0:1 0:6 'a':8 0:8 0:1 0:1"), 2},
      {"truncated plain part", fields("3:8 1:8 0:1 9:8 0:1 0:6 'a':8"), 1, "bit stream: read past end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { decode(c.section, c.rows); }), c.error) << c.name;
  }
}

}  // namespace
