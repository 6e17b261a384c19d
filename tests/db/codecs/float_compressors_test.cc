// test-label: codecs
// Floating-point column coders: double kinds 1 and 2 and float kind 1 written and read
// back through the factory, bit for bit, in plain and grid mode.
#include "db/codecs/float_compressors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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
using qzd::double_value_t;
using qzd::page_row_t;

const int32_t kDoubleCode[] = {6};
const double kNull = -1234.5e300;

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

void fill(const aggr_t& layout, row_set_t& rows, const std::vector<double>& values) {
  for (double v : values) {
    page_row_t& r = rows.add();
    layout.set_double(r, 0, v == kNull ? 0 : v);
    r.set_count(v == kNull ? 0 : 1);
  }
}

enum class pattern { kGrid, kGridWithOutliers, kRandom, kSpecials, kPowersOfTwoOnGrid };

std::vector<double> make_values(pattern p, size_t n, bool nulls, bool as_float, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> out;
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    switch (p) {
      case pattern::kGrid: v = 37.5 + 0.1 * static_cast<double>(rng() % 5000); break;
      case pattern::kGridWithOutliers:
        v = (i % 17 == 5) ? std::ldexp(static_cast<double>(rng() >> 11), -40) : -3.0 + 0.25 * static_cast<double>(rng() % 400);
        break;
      case pattern::kRandom: {
        const auto mantissa = static_cast<double>(rng() >> 11);  // before the exponent
        v = std::ldexp(mantissa, static_cast<int>(rng() % 60) - 80);
        break;
      }
      case pattern::kSpecials: {
        const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::nan(""), std::numeric_limits<double>::denorm_min(), -2.5, 1e308};
        v = specials[i % std::size(specials)];
        break;
      }
      case pattern::kPowersOfTwoOnGrid: v = 0.0625 * static_cast<double>(rng() % 300); break;  // many values at exponent steps
    }
    if (as_float) v = static_cast<double>(static_cast<float>(v));
    if (nulls && i % 9 == 4) v = kNull;
    out.push_back(v);
  }
  return out;
}

struct Kind {
  coder_family family;
  int32_t kind;
  const char* name;
};
const Kind kKinds[] = {
    {coder_family::kDouble, 1, "double 1"},
    {coder_family::kDouble, 2, "double 2"},
    {coder_family::kFloat, 1, "float 1"},
};

// The G bit of a section: after the coder kind, the mask kind and the mask bit A = 0.
bool grid_bit(const section_t& s) {
  qzd::bit_reader_t r(s.bytes.data(), s.bytes.size());
  r.get(8 + 8 + 1);
  return r.get(1) != 0;
}

TEST_F(CoderTest, EveryFloatingPointKindRoundTripsBitForBit) {
  aggr_t layout(1, kDoubleCode);
  for (const Kind& k : kKinds) {
    const bool is_float = k.family == coder_family::kFloat;
    for (pattern p : {pattern::kGrid, pattern::kGridWithOutliers, pattern::kRandom, pattern::kSpecials,
                      pattern::kPowersOfTwoOnGrid}) {
      for (bool nulls : {false, true}) {
        for (size_t n : {1u, 99u, 100u, 400u}) {
          const std::vector<double> values = make_values(p, n, nulls, is_float, n + static_cast<uint64_t>(p));
          row_set_t rows(layout);
          fill(layout, rows, values);
          const section_t s = write_section(layout, rows.rows(), 0, k.family, k.kind, 0);
          EXPECT_EQ(s.bits, static_cast<size_t>(s.size_bits)) << k.name << " " << static_cast<int>(p) << " n " << n;
          if (!nulls && !is_float && n >= 100 && p != pattern::kRandom && p != pattern::kSpecials) {
            EXPECT_TRUE(grid_bit(s)) << k.name << " " << static_cast<int>(p) << " n " << n;
          }

          row_set_t back(layout);
          for (size_t i = 0; i < n; ++i) back.add();
          size_t bits_read = 0;
          read_section(layout, back, 0, k.family, k.family == coder_family::kDouble ? 3 - k.kind : 1, 0, s.bytes,
                       &bits_read);
          EXPECT_EQ(bits_read, s.bits);
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(back[i].count, values[i] == kNull ? 0 : 1) << k.name << " row " << i;
            if (values[i] == kNull) continue;
            ASSERT_EQ(bits(back[i].slot<double_value_t>(0)->value), bits(values[i]))
                << k.name << " pattern " << static_cast<int>(p) << " n " << n << " row " << i << " " << values[i];
          }
        }
      }
    }
  }
}

// 99 values are always stored plainly; 100 on a grid use it. Plain floats take 32 bits.
TEST_F(CoderTest, GridModeFromOneHundredValues) {
  aggr_t layout(1, kDoubleCode);
  std::mt19937_64 rng(5);
  std::vector<double> on_grid;
  for (int i = 0; i < 100; ++i) on_grid.push_back(-7.0 + 0.25 * static_cast<double>(rng() % 2000));
  for (const Kind& k : kKinds) {
    for (size_t n : {99u, 100u}) {
      row_set_t rows(layout);
      fill(layout, rows, std::vector<double>(on_grid.begin(), on_grid.begin() + static_cast<ptrdiff_t>(n)));
      const section_t s = write_section(layout, rows.rows(), 0, k.family, k.kind, 0);
      EXPECT_EQ(grid_bit(s), n == 100) << k.name << " " << n;
      if (n == 99) {
        const int plain = k.family == coder_family::kFloat ? 32 : 64;
        EXPECT_EQ(s.size_bits, 8 + 9 + 1 + plain * 99) << k.name;
      } else {
        // On a grid of step 0.1 the page is far smaller than plain.
        EXPECT_LT(s.size_bits, 8 + 9 + 1 + 20 * 100) << k.name;
      }
    }
  }
  // Floats near a step of 0.1 carry corrections as large as their own bits: the grid would
  // cost more than 32 bits a value, so the page stays plain.
  row_set_t floats(layout);
  fill(layout, floats, make_values(pattern::kGrid, 200, false, true, 5));
  EXPECT_FALSE(grid_bit(write_section(layout, floats.rows(), 0, coder_family::kFloat, 1, 0)));
  // All equal values, or a constant step: no grid.
  for (double step : {0.0, 0.5}) {
    std::vector<double> v;
    for (int i = 0; i < 150; ++i) v.push_back(2.0 + step * i);
    row_set_t rows(layout);
    fill(layout, rows, v);
    EXPECT_FALSE(grid_bit(write_section(layout, rows.rows(), 0, coder_family::kDouble, 1, 0))) << step;
  }
}

// A float page holds single-precision values: a double is rounded to nearest, overflowing
// magnitudes become infinities, and a NaN keeps the top of its payload (unquieted) and
// widens back with its payload as it was stored.
TEST_F(CoderTest, FloatPagesRoundToSinglePrecision) {
  aggr_t layout(1, kDoubleCode);
  const double nan_payload = std::bit_cast<double>(uint64_t{0xfff4000020000000});
  const std::vector<double> values = {0.1, 1e300, -1e300, 0x1.fffffefffffffp127, 0x1.ffffffp127, nan_payload, 1e-50};
  const std::vector<uint32_t> want = {std::bit_cast<uint32_t>(0.1f), 0x7f800000u, 0xff800000u, 0x7f7fffffu,
                                      0x7f800000u, 0xffa00001u, 0u};
  row_set_t rows(layout);
  fill(layout, rows, values);
  const section_t s = write_section(layout, rows.rows(), 0, coder_family::kFloat, 1, 0);
  row_set_t back(layout);
  for (size_t i = 0; i < values.size(); ++i) back.add();
  read_section(layout, back, 0, coder_family::kFloat, 1, 0, s.bytes);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(bits(back[i].slot<double_value_t>(0)->value), bits(qzd::widen_single(want[i]))) << i;
  }
}

// The header of a grid section: G = 1, then O (the smallest value) and S as IEEE doubles.
TEST_F(CoderTest, GridSectionHeader) {
  aggr_t layout(1, kDoubleCode);
  std::vector<double> values;
  for (int i = 0; i < 120; ++i) values.push_back(10.0 + 0.1 * ((i * 37) % 150));
  row_set_t rows(layout);
  fill(layout, rows, values);
  for (int32_t kind : {1, 2}) {
    const section_t s = write_section(layout, rows.rows(), 0, coder_family::kDouble, kind, 0);
    qzd::bit_reader_t r(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.get(8), static_cast<uint32_t>(kind));
    EXPECT_EQ(r.get(8), 1u);
    EXPECT_EQ(r.get(1), 0u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(std::bit_cast<double>(r.get_u64()), 10.0);
    EXPECT_NEAR(std::bit_cast<double>(r.get_u64()), 0.1, 1e-12);
  }
}

// Decoding kind 1: a zero correction (C = 0) restores the grid value g = k S + O, and a
// correction is added to g's significand.
TEST_F(CoderTest, HandBuiltKindOneGridSection) {
  aggr_t layout(1, kDoubleCode);
  const uint64_t o = bits(1.0);
  const uint64_t s = bits(0.5);
  char text[512];
  // Index coder: base mode, w = 3, B = 0; correction coder: base mode, w = 2, B = 1.
  std::snprintf(text, sizeof text,
                "1:8 1:8 0:1  1:1 %llu:64 %llu:64  0:1 1:1 3:6 0:64  0:1 1:1 2:6 1:64"
                "  0:3 0:1  3:3 0:1  4:3 1:1 0:2  1:3 1:1 3:2",
                static_cast<unsigned long long>(o), static_cast<unsigned long long>(s));
  row_set_t back(layout);
  for (int i = 0; i < 4; ++i) back.add();
  read_section(layout, back, 0, coder_family::kDouble, 2, 0, fields(text));
  const double want[] = {1.0, 2.5, std::bit_cast<double>(bits(3.0) + 1), std::bit_cast<double>(bits(1.5) + 4)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits(back[i].slot<double_value_t>(0)->value), bits(want[i])) << i;
  EXPECT_EQ(back[3].slot<double_value_t>(0)->grid_index, 1);
  EXPECT_EQ(back[3].slot<double_value_t>(0)->grid_correction, 4);
}

TEST_F(CoderTest, DamagedFloatingPointSectionsRaise) {
  aggr_t layout(1, kDoubleCode);
  for (const Kind& k : kKinds) {
    row_set_t rows(layout);
    fill(layout, rows, make_values(pattern::kGridWithOutliers, 200, true, k.family == coder_family::kFloat, 3));
    const section_t s = write_section(layout, rows.rows(), 0, k.family, k.kind, 0);
    for (size_t cut = 0; cut < s.bytes.size(); cut += 5) {
      const std::vector<uint8_t> part(s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(cut));
      row_set_t back(layout);
      for (size_t i = 0; i < rows.size(); ++i) back.add();
      EXPECT_FALSE(raised([&] { read_section(layout, back, 0, k.family, k.kind, 0, part); }).empty())
          << k.name << " cut at " << cut;
    }
  }
  // A correction that leaves no significand.
  char text[512];
  std::snprintf(text, sizeof text, "1:8 1:8 0:1  1:1 %llu:64 %llu:64  0:1 1:1 0:6 0:64  0:1 1:1 0:6 %lld:64  1:1",
                static_cast<unsigned long long>(bits(1.0)), static_cast<unsigned long long>(bits(1.0)),
                static_cast<long long>(-(int64_t{1} << 52)));
  row_set_t back(layout);
  back.add();
  EXPECT_EQ(raised([&] { read_section(layout, back, 0, coder_family::kDouble, 1, 0, fields(text)); }),
            "double: corrupt correction");
}

}  // namespace
