// test-label: codecs
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/codecs/float_compressors.h"

namespace {

using qzd::gridData;

template <class F>
std::string engine_error_of(F f) {
  try {
    f();
  } catch (const char* message) {
    return message;
  }
  return "";
}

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
  EXPECT_EQ(engine_error_of([] { gridData::restore(1.0, -(int64_t{1} << 52)); }), "double: corrupt correction");
  EXPECT_EQ(engine_error_of([] { gridData::restore(1.0, INT64_MIN); }), "double: corrupt correction");
  EXPECT_EQ(engine_error_of([] { gridData::restore(std::numeric_limits<double>::max(), int64_t{1} << 54); }),
            "double: corrupt correction");
  EXPECT_EQ(engine_error_of([] { gridData::restore(std::numeric_limits<double>::min(), (int64_t{1} << 50) - (int64_t{1} << 52)); }),
            "double: corrupt correction");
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
    if (!grid.snap(v, &k, &c)) continue;
    ++snapped;
    ASSERT_EQ(std::bit_cast<uint64_t>(gridData::restore(grid.value_at(k), c)), std::bit_cast<uint64_t>(v)) << v;
    ASSERT_EQ(std::bit_cast<uint64_t>(gridData::exact_restore(grid.value_at(k), gridData::exact_correction(v, grid.value_at(k)))),
              std::bit_cast<uint64_t>(v));
  }
  EXPECT_GT(snapped, 15000);
  int64_t k, c;
  EXPECT_FALSE(grid.snap(std::nan(""), &k, &c));
  EXPECT_FALSE(grid.snap(1e300, &k, &c));
}

}  // namespace
