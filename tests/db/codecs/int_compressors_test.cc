// test-label: codecs
// Integer column coders: every kind of the int and int64 families written and read back
// through the factory, golden sections, and damaged pages.
#include "db/codecs/int_compressors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/db/codecs/column_round_trip.h"

namespace {

using coder_round_trip::CoderTest;
using coder_round_trip::fields;
using coder_round_trip::raised;
using coder_round_trip::read_section;
using coder_round_trip::section_t;
using coder_round_trip::write_section;
using page_test::row_set_t;
using qzd::aggr_t;
using qzd::coder_family;
using qzd::page_row_t;

const int32_t kInt64Code[] = {3};

// Rows of a one-column layout; a value of `kNull` is an absent value. On level 1 the
// value goes to the child page as well, for the child-page coders.
constexpr int64_t kNull = INT64_MIN + 12345;

void fill(const aggr_t& layout, row_set_t& rows, const std::vector<int64_t>& values) {
  for (int64_t v : values) {
    page_row_t& r = rows.add();
    layout.set_int(r, 0, v == kNull ? 0 : v);
    r.set_count(v == kNull ? 0 : 1);
    r.child = static_cast<int32_t>(v);
  }
}

enum class pattern { kSortedKeys, kRandom64, kRandom32, kConstant, kExtremes64, kExtremes32, kChildPages };

std::vector<int64_t> make_values(pattern p, size_t n, bool nulls, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int64_t> out;
  int64_t walk = 1000;
  for (size_t i = 0; i < n; ++i) {
    int64_t v = 0;
    switch (p) {
      case pattern::kSortedKeys: v = walk += static_cast<int64_t>(rng() % 40); break;
      case pattern::kRandom64: {
        const auto magnitude = static_cast<int64_t>(rng() >> (rng() % 64));  // before the sign
        v = magnitude * ((rng() & 1) ? 1 : -1);
        break;
      }
      case pattern::kRandom32: v = static_cast<int32_t>(rng()); break;
      case pattern::kConstant: v = -77; break;
      case pattern::kExtremes64: v = (i % 3 == 0) ? INT64_MIN : (i % 3 == 1) ? INT64_MAX : 0; break;
      case pattern::kExtremes32: v = (i % 3 == 0) ? INT32_MIN : (i % 3 == 1) ? INT32_MAX : 0; break;
      case pattern::kChildPages: v = 2 + static_cast<int64_t>(rng() % 100000); break;
    }
    if (nulls && i % 7 == 3) v = kNull;
    out.push_back(v);
  }
  return out;
}

struct Kind {
  coder_family family;
  int32_t kind;
  bool child_pages;
  const char* name;
};
const Kind kKinds[] = {
    {coder_family::kInt, 1, false, "int 1 base-width"},     {coder_family::kInt, 2, true, "int 2 base-width child"},
    {coder_family::kInt, 3, false, "int 3 numlen"},         {coder_family::kInt, 4, true, "int 4 numlen child"},
    {coder_family::kInt64, 1, false, "int64 1 base-width"}, {coder_family::kInt64, 2, false, "int64 2 base-width W7"},
    {coder_family::kInt64, 3, false, "int64 3 numlen"},
};

// Every kind round-trips its values exactly, with and without absent values, on a leaf
// and on an internal page, and writes exactly the bits its estimate says.
TEST_F(CoderTest, EveryIntegerKindRoundTrips) {
  aggr_t layout(1, kInt64Code);
  for (const Kind& k : kKinds) {
    const bool is32 = k.family == coder_family::kInt;
    std::vector<pattern> patterns = {pattern::kConstant, pattern::kExtremes32, pattern::kRandom32};
    if (k.child_pages) {
      patterns = {pattern::kChildPages, pattern::kConstant};
    } else if (!is32) {
      patterns.insert(patterns.end(), {pattern::kSortedKeys, pattern::kRandom64, pattern::kExtremes64});
    } else {
      patterns.push_back(pattern::kSortedKeys);
    }
    for (pattern p : patterns) {
      for (bool nulls : {false, true}) {
        if (k.child_pages && nulls) continue;  // every entry names its child
        for (size_t n : {1u, 2u, 300u}) {
          // Base-and-width with W = 6 cannot hold a 64-bit width.
          if (k.family == coder_family::kInt64 && k.kind == 1 && (p == pattern::kRandom64 || p == pattern::kExtremes64)) continue;
          const int level = k.child_pages ? 1 : 0;
          const std::vector<int64_t> values = make_values(p, n, nulls, n * 31 + static_cast<uint64_t>(p));
          row_set_t rows(layout);
          fill(layout, rows, values);
          const section_t s = write_section(layout, rows.rows(), level, k.family, k.kind, k.child_pages ? 1 : 0);
          EXPECT_EQ(s.bits, static_cast<size_t>(s.size_bits)) << k.name << " " << static_cast<int>(p) << " n " << n;

          row_set_t back(layout);
          for (size_t i = 0; i < n; ++i) back.add();
          // Start as another kind: reading rebuilds the coder as the page's kind.
          const int32_t start = k.kind == 1 ? 2 : 1;
          size_t bits_read = 0;
          EXPECT_EQ(read_section(layout, back, level, k.family, k.child_pages ? (k.kind == 2 ? 4 : 2) : start,
                                 k.child_pages ? 1 : 0, s.bytes, &bits_read),
                    k.kind);
          EXPECT_EQ(bits_read, s.bits) << k.name;
          for (size_t i = 0; i < n; ++i) {
            const int64_t want = values[i];
            if (k.child_pages) {
              ASSERT_EQ(back[i].child, static_cast<int32_t>(want)) << k.name << " row " << i;
              continue;
            }
            // Entry 0 of an internal page is not considered; leaves consider every row.
            ASSERT_EQ(back[i].count, want == kNull ? 0 : 1) << k.name << " row " << i;
            if (want == kNull) continue;
            const int64_t expect = is32 ? static_cast<int32_t>(want) : want;
            ASSERT_EQ(*back[i].slot<int64_t>(0), expect) << k.name << " pattern " << static_cast<int>(p) << " row " << i;
          }
        }
      }
    }
  }
}

// Child pages 10 and 12 under int kind 2: base 6 + 2 x 2 + 34 = 44 bits against delta
// 6 + 0 + 66 = 72, so base mode with w = 2 and the values 0 and 2.
TEST_F(CoderTest, GoldenBaseWidthSection) {
  aggr_t layout(1, kInt64Code);
  row_set_t rows(layout);
  fill(layout, rows, {10, 12});
  const section_t s = write_section(layout, rows.rows(), 1, coder_family::kInt, 2, 1);
  EXPECT_EQ(s.bytes, fields("2:8 1:8 0:1  0:1 1:1 2:6 10:32  0:2 2:2"));
  EXPECT_EQ(s.size_bits, 8 + 9 + 44);

  // All equal 64-bit values: base mode, w = 0, R only.
  row_set_t same(layout);
  fill(layout, same, {-5, -5, -5});
  EXPECT_EQ(write_section(layout, same.rows(), 0, coder_family::kInt64, 1, 0).bytes,
            fields("1:8 1:8 0:1  0:1 1:1 0:6 -5:64"));
  EXPECT_EQ(write_section(layout, same.rows(), 0, coder_family::kInt64, 2, 0).bytes,
            fields("2:8 1:8 0:1  0:1 1:1 0:7 -5:64"));
}

TEST_F(CoderTest, GoldenNumberLengthSections) {
  aggr_t layout(1, kInt64Code);
  // One value: F, then a model with no symbol (S = 1, O = 0).
  row_set_t one(layout);
  fill(layout, one, {5});
  section_t s = write_section(layout, one.rows(), 0, coder_family::kInt64, 3, 0);
  EXPECT_EQ(s.bytes, fields("3:8 1:8 0:1  10:8  0:1 1:1 0:1"));
  EXPECT_EQ(s.size_bits, 8 + 9 + 8 + 3);

  // 10, 12, 14, 16: F = 10, then differences 2, 2, 2: one symbol (L = 2) of 0 code bits
  // and one extra bit each.
  row_set_t steps(layout);
  fill(layout, steps, {10, 12, 14, 16});
  s = write_section(layout, steps.rows(), 0, coder_family::kInt64, 3, 0);
  EXPECT_EQ(s.bytes, fields("3:8 1:8 0:1  20:8  0:1 1:1 1:1 2:7  0:1 0:1 0:1"));
  // The same in the int family: F sign-extended from 32 bits, 6-bit symbol.
  row_set_t neg(layout);
  fill(layout, neg, {-1, -3});
  s = write_section(layout, neg.rows(), 0, coder_family::kInt, 3, 0);
  EXPECT_EQ(s.bytes, fields("3:8 1:8 0:1  1:8  0:1 1:1 1:1 33:6"));
}

TEST_F(CoderTest, AbsentValuesAndEmptyColumns) {
  aggr_t layout(1, kInt64Code);
  row_set_t none(layout);
  fill(layout, none, {kNull, kNull});
  // No value: mask bits 1 1 and no value section.
  for (int32_t kind : {1, 2, 3}) {
    const section_t s = write_section(layout, none.rows(), 0, coder_family::kInt64, kind, 0);
    EXPECT_EQ(s.bits, 8u + 8 + 2) << kind;
    EXPECT_EQ(s.size_bits, 8 + 10) << kind;
  }
}

// A 64-bit page whose values need all 64 bits of width: kind 2 stores it with w = 64;
// kind 1's 6-bit width field cannot.
TEST_F(CoderTest, FullWidth64NeedsKindTwo) {
  aggr_t layout(1, kInt64Code);
  row_set_t rows(layout);
  fill(layout, rows, {INT64_MIN, INT64_MAX, 17, -3, INT64_MAX - 5, 99, INT64_MIN + 1, 0, 1});
  EXPECT_EQ(raised([&] { write_section(layout, rows.rows(), 0, coder_family::kInt64, 1, 0); }),
            "base-width: width does not fit");
  const section_t s = write_section(layout, rows.rows(), 0, coder_family::kInt64, 2, 0);
  // Kind, mask kind, A, E, M, then the 7-bit width.
  qzd::bit_reader_t r(s.bytes.data(), s.bytes.size());
  r.get(8 + 8 + 1 + 1 + 1);
  EXPECT_EQ(r.get(7), 64u);
  row_set_t back(layout);
  for (size_t i = 0; i < rows.size(); ++i) back.add();
  read_section(layout, back, 0, coder_family::kInt64, 1, 0, s.bytes);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(*back[i].slot<int64_t>(0), *rows[i].slot<int64_t>(0));
}

// Cut pages raise the bit stream's error instead of reading past their end.
TEST_F(CoderTest, TruncatedSectionsRaise) {
  aggr_t layout(1, kInt64Code);
  for (const Kind& k : kKinds) {
    const std::vector<int64_t> values = make_values(k.child_pages ? pattern::kChildPages : pattern::kRandom32, 50, false, 9);
    row_set_t rows(layout);
    fill(layout, rows, values);
    const int level = k.child_pages ? 1 : 0;
    const section_t s = write_section(layout, rows.rows(), level, k.family, k.kind, k.child_pages ? 1 : 0);
    for (size_t cut = 0; cut < s.bytes.size(); cut += 3) {
      const std::vector<uint8_t> part(s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(cut));
      row_set_t back(layout);
      for (size_t i = 0; i < values.size(); ++i) back.add();
      const std::string error = raised(
          [&] { read_section(layout, back, level, k.family, k.kind, k.child_pages ? 1 : 0, part); });
      EXPECT_FALSE(error.empty()) << k.name << " cut at " << cut;
    }
  }
}

// A delta section with escapes, which the encoder never writes, read through a page.
TEST_F(CoderTest, DeltaSectionWithEscapesThroughTheCoder) {
  aggr_t layout(1, kInt64Code);
  const std::vector<uint8_t> section =
      fields("1:8 1:8 0:1  1:1 0:1 4:6 2:64  1000:64  3:4 0:4 0xc8:8 1:8 1:1 1:4");
  row_set_t back(layout);
  for (int i = 0; i < 4; ++i) back.add();
  read_section(layout, back, 0, coder_family::kInt64, 3, 0, section);
  const int64_t want[] = {1000, 1005, -200, 1008};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*back[i].slot<int64_t>(0), want[i]) << i;
}

}  // namespace
