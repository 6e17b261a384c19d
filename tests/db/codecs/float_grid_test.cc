// test-label: codecs
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/codecs/float_compressors.h"
#include "tests/support/hex_bytes.h"

namespace {

using qzd::gridData;

using test_hex::engine_error_of;

TEST(RatioConvergent, SmallRatios) {
  struct Case {
    double a, b;
    bool ok;
    int64_t p, q;
  };
  const Case cases[] = {
      {0.1, 0.3, true, 1, 3},  {2, 3, true, 2, 3},   {1, 1, true, 1, 1},   {0.2, 0.7, true, 2, 7},
      {1.5, 2.5, true, 3, 5},  {1, 300, false, 0, 0},  // exponents 8 apart
  };
  for (const auto& c : cases) {
    int64_t p = 0, q = 0;
    EXPECT_EQ(qzd::ratio_convergent(c.a, c.b, &p, &q), c.ok) << c.a << " : " << c.b;
    if (c.ok) {
      EXPECT_EQ(p, c.p) << c.a << " : " << c.b;
      EXPECT_EQ(q, c.q) << c.a << " : " << c.b;
    }
  }
}

TEST(FindGrid, FindsTheStepUnderGridValues) {
  std::mt19937_64 rng(105);
  for (double step : {0.1, 0.25, 3.0, 1e-3}) {
    std::vector<double> values;
    for (int i = 0; i < 200; ++i) values.push_back(5.0 + static_cast<double>(rng() % 1000) * step);
    std::vector<double> copy = values;
    double origin = 0, found = 0;
    ASSERT_TRUE(qzd::find_grid(copy.data(), copy.size(), 1e-7, &origin, &found)) << step;
    EXPECT_EQ(origin, *std::min_element(values.begin(), values.end()));
    EXPECT_NEAR(found, step, step * 1e-9) << step;
  }
}

TEST(FindGrid, FailsWithoutTwoDistinctDifferences) {
  double origin, step;
  std::vector<double> equal(150, 2.5);
  EXPECT_FALSE(qzd::find_grid(equal.data(), equal.size(), 1e-7, &origin, &step));
  std::vector<double> progression;
  for (int i = 0; i < 150; ++i) progression.push_back(1.0 + 0.5 * i);
  EXPECT_FALSE(qzd::find_grid(progression.data(), progression.size(), 1e-7, &origin, &step));
  std::vector<double> two = {1, 2};
  EXPECT_FALSE(qzd::find_grid(two.data(), two.size(), 1e-7, &origin, &step));
  std::vector<double> with_nan = {1, 2, 4, std::nan(""), 7};
  EXPECT_FALSE(qzd::find_grid(with_nan.data(), with_nan.size(), 1e-7, &origin, &step));
}

// The fast sort of finite values orders them as a comparison sort does (zeros of either
// sign may trade places), and a grid searched over values sorted either way has the same
// step: sizes on both sides of where it switches from the comparison sort, values of both
// signs, zeros of both signs, repeated values, narrow and wide ranges.
TEST(FindGrid, FastSortAndSortedSearchAgreeWithTheComparisonSort) {
  std::mt19937_64 rng(2026);
  for (int run = 0; run < 300; ++run) {
    const size_t n = 2 + rng() % 700;
    const int kind = static_cast<int>(rng() % 4);
    std::vector<double> values(n);
    for (double& v : values) {
      switch (kind) {
        case 0: v = -180.0 + static_cast<double>(rng() % 36000) * 0.01; break;                // a grid
        case 1: {
          const double mantissa = static_cast<double>(rng() % 2000) - 1000.0;  // before the exponent
          v = std::ldexp(mantissa, static_cast<int>(rng() % 80) - 40);
          break;
        }
        case 2: v = (rng() % 3 == 0) ? (rng() % 2 ? 0.0 : -0.0) : static_cast<double>(rng() % 7) - 3.0; break;
        default: {
          const double magnitude = std::bit_cast<double>(rng() & ~(uint64_t{0x7ff} << 52));  // before the sign
          v = magnitude * ((rng() & 1) ? 1 : -1);
          break;
        }
      }
    }
    std::vector<double> slow = values, fast = values;
    std::sort(slow.begin(), slow.end());
    qzd::sort_finite_values(fast.data(), fast.size());
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(fast[i], slow[i]) << run << " at " << i;
      if (fast[i] != 0) ASSERT_EQ(std::bit_cast<uint64_t>(fast[i]), std::bit_cast<uint64_t>(slow[i])) << run;
    }
    double o1 = 0, s1 = 0, o2 = 0, s2 = 0;
    std::vector<double> copy = values;
    const bool a = qzd::find_grid(copy.data(), copy.size(), 1e-7, &o1, &s1);
    const bool b = qzd::find_grid_sorted(fast.data(), fast.size(), 1e-7, &o2, &s2);
    ASSERT_EQ(a, b) << run;
    if (a) {
      EXPECT_EQ(std::bit_cast<uint64_t>(s1), std::bit_cast<uint64_t>(s2)) << run;
      EXPECT_EQ(o1, o2) << run;
    }
  }
}

// More values than the sort keeps on its stack: the same order as the comparison sort,
// negative zero before positive zero.
TEST(FindGrid, FastSortOfManyValuesAgreesWithTheComparisonSort) {
  std::mt19937_64 rng(11);
  std::vector<double> values(5000);
  for (double& v : values) v = rng() % 9 == 0 ? (rng() % 2 ? 0.0 : -0.0) : static_cast<double>(static_cast<int64_t>(rng() % 200001) - 100000) * 0.37;
  std::vector<double> slow = values, fast = values;
  std::sort(slow.begin(), slow.end());
  qzd::sort_finite_values(fast.data(), fast.size());
  bool seen_positive_zero = false;
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(fast[i], slow[i]) << i;
    if (fast[i] != 0) ASSERT_EQ(std::bit_cast<uint64_t>(fast[i]), std::bit_cast<uint64_t>(slow[i])) << i;
    if (fast[i] == 0 && !std::signbit(fast[i])) seen_positive_zero = true;
    if (seen_positive_zero && fast[i] == 0) ASSERT_FALSE(std::signbit(fast[i])) << "a negative zero after a positive one, at " << i;
  }
}

TEST(GridRestore, SignificandCorrectionRenormalises) {
  struct Case {
    double g;
    int64_t c;
    double want;
  };
  const Case cases[] = {
      {1.0, 0, 1.0},
      {1.0, 1, 1.0 + std::ldexp(1, -52)},
      {1.0, int64_t{1} << 52, 2.0},             // M = 2^53: one step right
      {1.0, -1, 1.0 - std::ldexp(1, -52)},      // M = 2^52 - 1: one step left
      {-3.0, int64_t{1} << 50, -3.5},           // g's sign is kept
      {1.0, (int64_t{1} << 50) - (int64_t{1} << 52), 0.25},               // M = 2^50: two steps left
      {1.0, (int64_t{1} << 50) + 1 - (int64_t{1} << 52), 0.25 + std::ldexp(1, -52)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<uint64_t>(gridData::restore(c.g, c.c)), std::bit_cast<uint64_t>(c.want)) << c.g << " " << c.c;
  }
}

TEST(GridRestore, RejectsCorrectionsThatLeaveNoNumber) {
  // M = 0 would shift without end; exponents beyond the 11-bit field have no double.
  EXPECT_EQ(engine_error_of([] { gridData::restore(1.0, -(int64_t{1} << 52)); }), "double: corrupt correction");
  EXPECT_EQ(engine_error_of([] { gridData::restore(std::numeric_limits<double>::max(), int64_t{1} << 54); }),
            "double: corrupt correction");
  EXPECT_EQ(engine_error_of([] { gridData::restore(std::numeric_limits<double>::min(), (int64_t{1} << 50) - (int64_t{1} << 52)); }),
            "double: corrupt correction");
  // A significand of 64 bits is still a number: 2^63 + 2^52 at 1.0's exponent is 2049.
  EXPECT_EQ(gridData::restore(1.0, INT64_MIN), 2049.0);
}

TEST(GridSnap, CorrectionsOfTheBaseWidthKind) {
  struct Case {
    double origin, step, v;
    bool ok;
    int64_t k, c;
  };
  const Case cases[] = {
      // On the grid: no correction.
      {0, 0.5, 0.0, true, 0, 0},
      {-12.5, 0.25, 100.0, true, 450, 0},
      // Same sign and exponent as the grid value: the difference of the fraction fields,
      // however close v is (2^-20 is 2^26 units of 64's last place).
      {0, 1, 64 + 0x1p-20, true, 64, int64_t{1} << 26},
      {0, 1, 64.5, true, 65, -(int64_t{1} << 45)},
      {0, 1, 65.25, true, 65, int64_t{1} << 44},
      // Exponent below g's (63.75 and 64 - 2^-7 against 64): the significand shifted down
      // exactly.
      {0, 1, 63.75, true, 64, -(int64_t{1} << 44)},
      {0, 1, 64 - 0x1p-7, true, 64, -(int64_t{1} << 39)},
      // A subnormal against the grid value +0: its fraction field.
      {0, 1, 0x3p-1074, true, 0, 3},
      // Opposite sign to its grid value (0.25): the neighbour -0.75 restores it.
      {-0.75, 1, -0.25, true, 0, -(int64_t{1} << 52)},
      // Opposite sign and no neighbour restores it exactly: refused, as is -0.0 against +0.
      {-0.75, 1, -0.2, false, 0, 0},
      {0, 0.5, -0.0, false, 0, 0},
      // Not finite, or an index beyond 2^62.
      {0, 1, std::numeric_limits<double>::quiet_NaN(), false, 0, 0},
      {0, 1, std::numeric_limits<double>::infinity(), false, 0, 0},
      {0, 1, 1e300, false, 0, 0},
  };
  for (const auto& c : cases) {
    const gridData grid{c.origin, c.step};
    int64_t k = 0, corr = 0;
    ASSERT_EQ(grid.snap(c.v, &k, &corr), c.ok) << c.v;
    if (!c.ok) continue;
    EXPECT_EQ(k, c.k) << c.v;
    EXPECT_EQ(corr, c.c) << c.v;
    const double back = gridData::restore(grid.value_at(k), corr);
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(c.v)) << c.v;
  }
}

TEST(GridSnap, EverySnappedValueRestoresExactly) {
  std::mt19937_64 rng(7);
  gridData grid{-12.5, 0.1};
  int snapped = 0;
  for (int i = 0; i < 20000; ++i) {
    double v;
    switch (i % 4) {
      case 0: v = grid.value_at(static_cast<int64_t>(rng() % 100000)); break;
      case 1: v = -12.5 + static_cast<double>(rng() % 100000) * 0.1; break;
      case 2: v = std::ldexp(1.0, static_cast<int>(rng() % 8) - 3); break;  // powers of two
      default: v = std::ldexp(static_cast<double>(rng() >> 11), -50); break;
    }
    int64_t k, c;
    if (grid.snap(v, &k, &c)) {
      ++snapped;
      ASSERT_EQ(std::bit_cast<uint64_t>(gridData::restore(grid.value_at(k), c)), std::bit_cast<uint64_t>(v)) << v;
    }
    ASSERT_TRUE(grid.exact(v, &k, &c));
    ASSERT_EQ(std::bit_cast<uint64_t>(gridData::exact_restore(grid.value_at(k), c)), std::bit_cast<uint64_t>(v));
  }
  EXPECT_GT(snapped, 19000);
}

TEST(SinglePrecision, RoundsAndKeepsNaNPayloads) {
  struct Case {
    uint64_t value;
    uint32_t single;
    uint64_t widened;
  };
  const Case cases[] = {
      {0x3ff8000000000000, 0x3fc00000, 0x3ff8000000000000},  // 1.5
      {0x8000000000000000, 0x80000000, 0x8000000000000000},  // -0.0
      {0x3fd5555555555555, 0x3eaaaaab, 0x3fd5555560000000},  // 1/3 rounds up
      {0x0000000000000001, 0x00000000, 0x0000000000000000},  // a double denormal is 0
      {0x47f0000000000000, 0x7f800000, 0x7ff0000000000000},  // 2^128 overflows to infinity
      {0xc7effffff0000000, 0xff800000, 0xfff0000000000000},  // halfway past the largest float
      {0x47efffffefffffff, 0x7f7fffff, 0x47efffffe0000000},  // just below: the largest float
      {0xfff0000000000000, 0xff800000, 0xfff0000000000000},  // -infinity
      {0x7ff4000020000000, 0x7fa00001, 0x7ff4000020000000},  // signalling NaN that fits: kept
      {0xfff8000000000abc, 0xffc00000, 0xfff8000000000000},  // payload below the top 23 bits
      {0x7ff0000000000001, 0x7fc00000, 0x7ff8000000000000},  // a payload that would vanish
  };
  for (const auto& c : cases) {
    const uint32_t single = qzd::single_bits(std::bit_cast<double>(c.value));
    EXPECT_EQ(single, c.single) << std::hex << c.value;
    EXPECT_EQ(std::bit_cast<uint64_t>(qzd::widen_single(single)), c.widened) << std::hex << c.value;
  }
}

}  // namespace
