// test-label: codecs
// Double and float column coders: their sections bit for bit, round trips of every kind
// over special values and seeded random columns, sizes, kinds read from pages, and
// damaged sections. (Round trips through the shared section helpers are in
// float_compressors_test.cc.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/float_compressors.h"
#include "tests/support/page_composer.h"

namespace {

using page_test::row_set_t;
using qzd::aggr_t;
using qzd::coder_family;
using qzd::double_value_t;
using qzd::page_row_t;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

std::string raised(auto&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

// Packs fields written as "value:width" (least significant bit first) straight from the
// stream rule, without the production writer. "value:width*n" repeats a field n times.
std::vector<uint8_t> fields(const std::string& text) {
  std::vector<uint8_t> out;
  size_t bit = 0;
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    const size_t colon = field.find(':');
    const size_t star = field.find('*');
    const uint64_t value = std::stoull(field.substr(0, colon), nullptr, 0);
    const int width = std::stoi(field.substr(colon + 1));
    const int times = star == std::string::npos ? 1 : std::stoi(field.substr(star + 1));
    for (int t = 0; t < times; ++t) {
      for (int i = 0; i < width; ++i, ++bit) {
        if (bit / 8 >= out.size()) out.push_back(0);
        if (value >> i & 1) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
  }
  return out;
}

std::string hex64(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

struct coder_kind_t {
  coder_family family;
  int32_t kind;
  const char* name;
};
constexpr coder_kind_t kDouble1{coder_family::kDouble, 1, "double 1"};
constexpr coder_kind_t kDouble2{coder_family::kDouble, 2, "double 2"};
constexpr coder_kind_t kFloat1{coder_family::kFloat, 1, "float 1"};
constexpr coder_kind_t kAllKinds[] = {kDouble1, kDouble2, kFloat1};

// A page of one double column: rows with values (NaN-boxed absent marker below) that a
// coder writes and another coder reads back.
class FloatColumns : public ::testing::Test {
 protected:
  void SetUp() override { qzd::install_column_coders(); }
  void TearDown() override { qzd::set_column_coder_factory(nullptr); }

  static constexpr int32_t kCodes[1] = {6};
  aggr_t layout_{1, kCodes};

  // Rows holding the values; rows whose index is in `absent` hold none.
  void fill(row_set_t& rows, const std::vector<double>& values, const std::vector<size_t>& absent = {}) {
    for (size_t i = 0; i < values.size(); ++i) {
      page_row_t& r = rows.add();
      layout_.set_double(r, 0, values[i]);
      for (size_t a : absent) {
        if (a == i) r.set_count(0);
      }
    }
  }

  struct written_t {
    std::vector<uint8_t> stream;  // coder kind and section
    size_t bits = 0;              // bits written
    int32_t size_bits = 0;        // the coder's size before writing
    bool grid = false;
  };

  // The column section as a page writer makes it: statistics, kind, `encode`.
  written_t write(row_set_t& rows, coder_kind_t k) {
    qzd::coder_context_t context;
    context.entries = const_cast<page_row_t**>(rows.rows().data());
    context.entry_count = static_cast<int32_t>(rows.size());
    context.layout = &layout_;
    qzd::column_coder_t coder;
    EXPECT_TRUE(coder.create(k.family, k.kind, &context, 0));
    written_t out;
    out.stream.assign(16 + 12 * rows.size(), 0);
    qzd::bit_writer_t w(out.stream.data(), out.stream.size());
    coder->recompute_size();
    out.size_bits = coder->total_size_bits();
    w.put_vluint7(static_cast<uint32_t>(k.kind));
    coder->encode(w);
    out.bits = w.bit_count();
    out.stream.resize(static_cast<size_t>(w.finish()));
    out.grid = grid_mode(coder, k);
    return out;
  }

  static bool grid_mode(const qzd::column_coder_t& coder, coder_kind_t k) {
    if (k.family == coder_family::kFloat)
      return static_cast<const qzd::stdDblCompressor<qzd::dbl2FloatData>*>(coder.get())->grid_mode();
    if (k.kind == 1) return static_cast<const qzd::stdDblCompressor<qzd::baseDoubleData>*>(coder.get())->grid_mode();
    return static_cast<const qzd::NumlenDblCompressor*>(coder.get())->grid_mode();
  }

  // Reads a column section into `count` fresh rows through a coder of `start` (which the
  // section's kind may rebuild) of the given family.
  void read(row_set_t& rows, size_t count, const std::vector<uint8_t>& stream, coder_family family,
            int32_t start = 1) {
    for (size_t i = 0; i < count; ++i) rows.add();
    context_.entries = const_cast<page_row_t**>(rows.rows().data());
    context_.entry_count = static_cast<int32_t>(count);
    context_.layout = &layout_;
    ASSERT_TRUE(reader_.create(family, start, &context_, 0));
    qzd::bit_reader_t r(stream.data(), stream.size());
    qzd::read_column(reader_, r);
  }

  static double value(const row_set_t& rows, size_t i) { return rows[i].slot<double_value_t>(0)->value; }

  qzd::coder_context_t context_;
  qzd::column_coder_t reader_;
};

// --- sections bit for bit ----------------------------------------------------------------

TEST_F(FloatColumns, PlainSections) {
  struct Case {
    coder_kind_t kind;
    std::vector<double> values;
    std::vector<size_t> absent;
    std::string stream;
  };
  const Case cases[] = {
      // Kind, mask kind 1, A = 0 (all present), G = 0, then 64 bits per value.
      {kDouble1, {1.5, -0.0}, {}, "1:8 1:8 0:1 0:1 0x3ff8000000000000:64 0x8000000000000000:64"},
      {kDouble2, {1.5, -0.0}, {}, "2:8 1:8 0:1 0:1 0x3ff8000000000000:64 0x8000000000000000:64"},
      // Floats: 32 bits each, rounded to single precision.
      {kFloat1, {1.5, 0.1, -kInf}, {}, "1:8 1:8 0:1 0:1 0x3fc00000:32 0x3dcccccd:32 0xff800000:32"},
      // One row without a value: A = 1, B = 0, row bits 1 0 1.
      {kDouble2, {2.0, 7.0, -3.0}, {1}, "2:8 1:8 1:1 0:1 1:1 0:1 1:1 0:1 0x4000000000000000:64 0xc008000000000000:64"},
      // No value: A = 1, B = 1 and no section.
      {kDouble1, {2.0, 7.0}, {0, 1}, "1:8 1:8 1:1 1:1"},
      // No row: A = 0 and G = 0.
      {kFloat1, {}, {}, "1:8 1:8 0:1 0:1"},
  };
  for (const Case& c : cases) {
    row_set_t rows(layout_);
    fill(rows, c.values, c.absent);
    const written_t w = write(rows, c.kind);
    EXPECT_EQ(w.stream, fields(c.stream)) << c.kind.name;
    EXPECT_EQ(static_cast<size_t>(w.size_bits), w.bits) << c.kind.name;
    EXPECT_FALSE(w.grid);

    row_set_t back(layout_);
    read(back, c.values.size(), w.stream, c.kind.family);
    for (size_t i = 0; i < c.values.size(); ++i) {
      const bool present = std::find(c.absent.begin(), c.absent.end(), i) == c.absent.end();
      EXPECT_EQ(back[i].count, present ? 1 : 0) << c.kind.name << " row " << i;
      if (!present) continue;
      const double want = c.kind.family == coder_family::kFloat ? qzd::widen_single(qzd::single_bits(c.values[i])) : c.values[i];
      EXPECT_EQ(bits(value(back, i)), bits(want)) << c.kind.name << " row " << i;
    }
  }
}

// 100 values 0..98 and 100 lie on the grid O = 0, S = 1 (the neighbour differences 1 and 2
// have the ratio 1 : 2, and (100 - 0) / 1 = 100 steps).
std::vector<double> integer_grid_page() {
  std::vector<double> v;
  for (int i = 0; i <= 98; ++i) v.push_back(i);
  v.push_back(100);
  return v;
}

TEST_F(FloatColumns, GridSectionOfTheBaseWidthKind) {
  const std::string head =
      " 0:1 1:1"                         // A = 0, G = 1
      " 0:64 0x3ff0000000000000:64"      // O = 0.0, S = 1.0
      // Index header: E = 0, M = 0 (delta), w = 1, D = 1 (the smallest difference).
      " 0:1 0:1 1:6 1:64"
      // Correction header of a coder without values: E = 0, M = 1, w = 0 and its unset
      // minimum as B.
      " 0:1 1:1 0:6 0x7fffffffffffffff:64"
      // Per row: k (the first value plainly, then d - D in 1 bit) and C = 0.
      " 0:64 0:1"
      " 0:1*196"                         // rows 1..98: u = 0, C = 0
      " 1:1 0:1";                        // row 100: u = 1, C = 0
  for (coder_kind_t k : {kDouble1, kFloat1}) {
    row_set_t rows(layout_);
    fill(rows, integer_grid_page());
    const written_t w = write(rows, k);
    ASSERT_TRUE(w.grid) << k.name;
    EXPECT_EQ(w.stream, fields("1:8 1:8" + head)) << k.name;
    // 8 + mask 9 + G 1 + O and S 128 + index 6+2+64 + 64 + 99 + corrections 72 + 100 C bits.
    EXPECT_EQ(w.size_bits, 553) << k.name;
    EXPECT_EQ(w.bits, 553u) << k.name;

    row_set_t back(layout_);
    read(back, 100, w.stream, k.family);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(value(back, i), i < 99 ? double(i) : 100.0) << k.name;
  }
}

TEST_F(FloatColumns, GridSectionOfTheNumberLengthKind) {
  // Index model, delta mode from 0: differences 0 (once), 1 (98 times), 2 (once); code
  // lengths 2, 1, 2 give the canonical codes 1 -> "0", 0 -> "10", 2 -> "11".
  // Correction model: every difference 0, a single symbol without code bits.
  const std::string stream =
      "2:8 1:8 0:1 1:1 0:64 0x3ff0000000000000:64"
      " 0:1 0:1 1:1 2:6 0:1 0:6 2:3 1:3 2:3"  // M, S, P0, n0 - 1, P1, s0, lengths of L = 0, 1, 2
      " 0:1 1:1 1:1 0:7"                      // M, S = 1, O = 1, symbol 0
      " 1:2"                                  // row 0: code 10 (sent high bit first)
      " 0:1*98"                               // rows 1..98: code 0
      " 3:2 0:1";                             // row 100: code 11 and one extra bit
  row_set_t rows(layout_);
  fill(rows, integer_grid_page());
  const written_t w = write(rows, kDouble2);
  ASSERT_TRUE(w.grid);
  EXPECT_EQ(w.stream, fields(stream));
  EXPECT_EQ(static_cast<size_t>(w.size_bits), w.bits);

  row_set_t back(layout_);
  read(back, 100, w.stream, coder_family::kDouble);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(value(back, i), i < 99 ? double(i) : 100.0);
}

TEST_F(FloatColumns, ReadsCorrectionsFromAHandBuiltSection) {
  // O = 1.0, S = 0.5; index coder in base mode (w = 2, B = 4); correction coder in base
  // mode (w = 53, B = -2^52).
  const std::string head =
      "1:8 1:8 0:1 1:1 0x3ff0000000000000:64 0x3fe0000000000000:64"
      " 0:1 1:1 2:6 4:64"
      " 0:1 1:1 53:6 0xfff0000000000000:64";
  const std::string rows_bits =
      " 0:2 0:1"                              // k = 4, g = 3.0, C = 0
      " 3:2 1:1 0x10000000000003:53"          // k = 7, g = 4.5, c = 3
      " 1:2 1:1 0xffffffffffffe:53"           // k = 5, g = 3.5, c = -2
      " 0:2 1:1 0:53";                        // k = 4, g = 3.0, c = -2^52: 3.0 - 2 (M = 2^51)
  row_set_t back(layout_);
  read(back, 4, fields(head + rows_bits), coder_family::kDouble, 2);
  EXPECT_EQ(reader_->kind(), 1);
  const uint64_t want[] = {0x4008000000000000, 0x4012000000000003, 0x400bfffffffffffe, 0x3ff0000000000000};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(hex64(bits(value(back, i))), hex64(want[i])) << i;
  const auto* s = back[1].slot<double_value_t>(0);
  EXPECT_EQ(s->grid_index, 7);
  EXPECT_EQ(s->grid_correction, 3);

  // A wide correction as the stream's last field, at every bit alignment.
  for (int before = 0; before < 16; ++before) {
    std::string stream = head;
    for (int i = 0; i < before; ++i) stream += " 0:2 0:1";
    stream += " 3:2 1:1 0x10000000000003:53";
    row_set_t tail(layout_);
    read(tail, static_cast<size_t>(before) + 1, fields(stream), coder_family::kDouble);
    EXPECT_EQ(hex64(bits(value(tail, static_cast<size_t>(before)))), hex64(0x4012000000000003)) << before;
  }

  // The same page with a correction that leaves no significand (k = 6, g = 4.0, c = -2^52).
  const std::string bad = head + " 2:2 1:1 0:53" + " 0:2 0:1 0:2 0:1 0:2 0:1";
  row_set_t again(layout_);
  EXPECT_EQ(raised([&] { read(again, 4, fields(bad), coder_family::kDouble); }), "double: corrupt correction");
}

// --- round trips -------------------------------------------------------------------------

std::vector<double> special_values() {
  return {0.0,
          -0.0,
          1.5,
          1.0 / 3,
          -1e-310,  // subnormal
          std::numeric_limits<double>::min(),
          std::numeric_limits<double>::max(),
          -std::numeric_limits<double>::max(),
          kInf,
          -kInf,
          from_bits(0x7ff8000000000123),  // quiet NaN with a payload
          from_bits(0x7ff0000000000001),  // signalling NaN
          from_bits(0xfff8000000000abc),  // negative NaN
          from_bits(0x7ff4000020000000),  // signalling NaN that single precision holds
          std::ldexp(1.0, -1074),
          9007199254740993.0};
}

TEST_F(FloatColumns, SpecialValuesRoundTrip) {
  // Double kinds keep every bit; the float kind keeps the value rounded to single
  // precision. Alone the values are too few for a grid; among 200 grid values the NaN and
  // infinities keep the page plain.
  std::vector<double> with_grid = special_values();
  for (int i = 0; i < 200; ++i) with_grid.push_back(0.25 * (i * 7 % 200));
  for (const auto& values : {special_values(), with_grid}) {
    for (coder_kind_t k : kAllKinds) {
      row_set_t rows(layout_);
      fill(rows, values);
      const written_t w = write(rows, k);
      EXPECT_FALSE(w.grid) << k.name;
      row_set_t back(layout_);
      read(back, values.size(), w.stream, k.family);
      for (size_t i = 0; i < values.size(); ++i) {
        const double want = k.family == coder_family::kFloat ? qzd::widen_single(qzd::single_bits(values[i])) : values[i];
        ASSERT_EQ(hex64(bits(value(back, i))), hex64(bits(want))) << k.name << " row " << i;
      }
    }
  }
}

TEST_F(FloatColumns, SeededRandomColumnsRoundTrip) {
  struct Source {
    const char* name;
    bool double_grid;  // double pages of 100 values or more are stored on a grid
    bool float_grid;   // and float pages too (values that single precision holds)
    double (*make)(std::mt19937_64&);
  };
  const Source sources[] = {
      {"step 0.1", true, false, [](std::mt19937_64& r) { return -40.0 + 0.1 * static_cast<double>(r() % 5000); }},
      {"step 0.25", true, true, [](std::mt19937_64& r) { return 0.25 * static_cast<double>(r() % 300); }},
      {"step 3", true, true, [](std::mt19937_64& r) { return 1e6 + 3.0 * static_cast<double>(r() % 100000); }},
      {"step 1e-3 with noise", true, false,
       [](std::mt19937_64& r) { return 0.001 * static_cast<double>(r() % 20000) + 1e-12 * static_cast<double>(r() % 3); }},
      {"uniform", false, false, [](std::mt19937_64& r) { return static_cast<double>(r() >> 11) * 0x1p-53 * 360.0 - 180.0; }},
      {"any finite bits", false, false,
       [](std::mt19937_64& r) {
         double v;
         do v = from_bits(r()); while (!std::isfinite(v));
         return v;
       }},
      {"floats", false, false,
       [](std::mt19937_64& r) { return static_cast<double>(static_cast<float>(static_cast<int64_t>(r() % 2000001) - 1000000) / 7.0f); }},
  };
  for (const Source& src : sources) {
    for (coder_kind_t k : kAllKinds) {
      const bool is_float = k.family == coder_family::kFloat;
      for (size_t n : {99u, 100u, 257u}) {
        std::mt19937_64 rng(n * 31 + static_cast<uint64_t>(k.kind));
        std::vector<double> values(n);
        for (double& v : values) v = src.make(rng);
        std::vector<size_t> absent;
        if (n == 257) absent = {0, 5, 256};
        row_set_t rows(layout_);
        fill(rows, values, absent);
        const written_t w = write(rows, k);
        const size_t present = n - absent.size();
        if (present < 100) {
          EXPECT_FALSE(w.grid) << src.name << " " << k.name;
        } else if (is_float ? src.float_grid : src.double_grid) {
          EXPECT_TRUE(w.grid) << src.name << " " << k.name << " " << n;
        }
        EXPECT_EQ(static_cast<size_t>(w.size_bits), w.bits) << src.name << " " << k.name << " " << n;

        // Every kind restores every value bit for bit (floats as single precision).
        row_set_t back(layout_);
        read(back, n, w.stream, k.family);
        for (size_t i = 0; i < n; ++i) {
          if (std::find(absent.begin(), absent.end(), i) != absent.end()) {
            EXPECT_EQ(back[i].count, 0);
            continue;
          }
          const double v = is_float ? qzd::widen_single(qzd::single_bits(values[i])) : values[i];
          ASSERT_EQ(hex64(bits(value(back, i))), hex64(bits(v))) << src.name << " " << k.name << " n " << n << " row " << i;
        }
      }
    }
  }
}

TEST_F(FloatColumns, TheGridIsTriedFromAHundredValues) {
  // Values 0.1, 0.3, 0.4, 0.7, ... on a step of 0.1.
  std::vector<double> values;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100; ++i) values.push_back(0.1 * static_cast<double>(1 + rng() % 1000));
  values[17] = 0.1;
  for (size_t n : {99u, 100u}) {
    for (coder_kind_t k : {kDouble1, kDouble2}) {
      row_set_t rows(layout_);
      fill(rows, std::vector<double>(values.begin(), values.begin() + static_cast<ptrdiff_t>(n)));
      const written_t w = write(rows, k);
      EXPECT_EQ(w.grid, n == 100) << k.name << " " << n;
      if (!w.grid) continue;
      qzd::bit_reader_t r(w.stream.data(), w.stream.size());
      r.get(8), r.get(8), r.get(1), r.get(1);
      EXPECT_EQ(from_bits(r.get_u64()), 0.1) << k.name;                 // O, the smallest value
      EXPECT_NEAR(from_bits(r.get_u64()), 0.1, 1e-12) << k.name;       // S
    }
  }
}

TEST_F(FloatColumns, PagesWithoutTwoDistinctDifferencesStayPlain) {
  std::vector<double> equal(150, 2.5);
  std::vector<double> progression;
  for (int i = 0; i < 150; ++i) progression.push_back(1.0 + 0.5 * i);
  for (const auto& values : {equal, progression}) {
    for (coder_kind_t k : kAllKinds) {
      row_set_t rows(layout_);
      fill(rows, values);
      EXPECT_FALSE(write(rows, k).grid) << k.name;
    }
  }
}

// --- sizes and statistics ----------------------------------------------------------------

TEST_F(FloatColumns, SizesFollowTheCountedRows) {
  std::vector<double> values = integer_grid_page();
  values.push_back(101);
  for (coder_kind_t k : kAllKinds) {
    row_set_t rows(layout_);
    fill(rows, values, {3});
    qzd::coder_context_t context;
    context.entries = const_cast<page_row_t**>(rows.rows().data());
    context.entry_count = static_cast<int32_t>(rows.size());
    context.layout = &layout_;
    qzd::column_coder_t coder;
    ASSERT_TRUE(coder.create(k.family, k.kind, &context, 0));
    coder->reset();
    EXPECT_EQ(coder->cached_size_bits(), 8);
    // Plain while counting: 8 + mask + 1 + 64 (or 32 for floats) per value.
    const int32_t plain = k.family == coder_family::kFloat ? 32 : 64;
    int32_t present = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i != 3) ++present;
      const int32_t mask = i < 3 ? 9 : 8 + 2 + static_cast<int32_t>(i + 1);
      EXPECT_EQ(coder->add_value(rows[i]), 8 + mask + 1 + plain * present) << k.name << " " << i;
    }
    // Asking for the size with 100 values tries the grid; counting row by row and
    // recounting the page agree.
    const int32_t counted = coder->total_size_bits();
    EXPECT_TRUE(grid_mode(coder, k)) << k.name;
    EXPECT_LT(counted, 8 + 8 + 2 + 101 + 1 + plain * 100) << k.name;
    EXPECT_EQ(coder->recompute_size(), counted) << k.name;
    EXPECT_EQ(coder->cached_size_bits(), counted) << k.name;
    // A value the grid cannot hold sends the page back to plain mode.
    layout_.set_double(rows[50], 0, kNaN);
    EXPECT_EQ(coder->add_value(rows[50]), 8 + 8 + 2 + 102 + 1 + plain * 101) << k.name;
    EXPECT_FALSE(grid_mode(coder, k)) << k.name;
  }
}

// --- pages -------------------------------------------------------------------------------

TEST_F(FloatColumns, PagesRebuildTheCoderAsTheStoredKind) {
  // Two double columns written as kinds 1 or 2, on a leaf and on an internal page (whose
  // first entry holds no key); the layout's coders start as kind 2 and take the page's.
  const int32_t codes[] = {6, 6};
  aggr_t layout(2, codes);
  for (int level : {0, 1}) {
    for (int32_t first_kind : {1, 2}) {
      row_set_t rows(layout);
      std::mt19937_64 rng(11);
      std::vector<double> a, b;
      for (int i = 0; i < 130; ++i) {
        page_row_t& r = rows.add();
        a.push_back(0.5 * static_cast<double>(rng() % 400));
        b.push_back(from_bits(rng() >> 2));
        layout.set_double(r, 0, a.back());
        layout.set_double(r, 1, b.back());
        if (i % 9 == 4) r.set_count(1);  // column 1 absent
        r.child = 1000 + i;
      }
      const auto page = page_test::compose_page(layout, rows.rows(), {.level = level, .kinds = {first_kind, 2}, .families = {}});
      const auto back = page_test::read_page(layout, page);
      EXPECT_EQ(back->coders[0]->kind(), first_kind);
      EXPECT_EQ(back->coders[1]->kind(), 2);
      if (first_kind == 1) {
        EXPECT_TRUE(static_cast<const qzd::stdDblCompressor<qzd::baseDoubleData>*>(back->coders[0].get())->grid_mode());
      }
      for (int i = level; i < 130; ++i) {
        EXPECT_EQ(bits(back->rows[i].slot<double_value_t>(0)->value), bits(a[i])) << i;
        EXPECT_EQ(back->rows[i].count, i % 9 == 4 ? 1 : 2) << i;
        if (i % 9 != 4) {
          EXPECT_EQ(bits(back->rows[i].slot<double_value_t>(layout.slot_offset(1))->value), bits(b[i])) << i;
        }
      }
    }
  }
}

// --- damaged sections --------------------------------------------------------------------

TEST_F(FloatColumns, TruncatedSectionsRaiseTheEngineError) {
  std::mt19937_64 rng(5);
  std::vector<double> grid_values, plain_values;
  for (int i = 0; i < 120; ++i) {
    grid_values.push_back(0.1 * static_cast<double>(rng() % 3000) + (i % 10 == 0 ? 0.0123 : 0.0));
    plain_values.push_back(static_cast<double>(i) / 3);
  }
  for (const auto& values : {grid_values, std::vector<double>(plain_values.begin(), plain_values.begin() + 20)}) {
    for (coder_kind_t k : kAllKinds) {
      row_set_t rows(layout_);
      fill(rows, values);
      const written_t w = write(rows, k);
      for (size_t cut = 0; cut < w.stream.size(); ++cut) {
        const std::vector<uint8_t> part(w.stream.begin(), w.stream.begin() + static_cast<ptrdiff_t>(cut));
        row_set_t back(layout_);
        EXPECT_NE(raised([&] { read(back, values.size(), part, k.family); }), "") << k.name << " cut " << cut;
      }
    }
  }
}

TEST_F(FloatColumns, ArbitraryBytesReadOrRaise) {
  // Random sections either raise one of the documented errors or read values that the
  // coder writes again without loss: a second round trip gives the same bits (floats:
  // the values rounded to single precision).
  const std::string known[] = {"bit stream: read past end", "bit stream: corrupt varint", "bad mask kind",
                               "bad compressor kind",        "base-width: corrupt width",  "numlen: corrupt code table",
                               "numlen: corrupt value",      "double: corrupt correction"};
  std::mt19937_64 rng(9);
  int read = 0;
  for (int round = 0; round < 3000; ++round) {
    const coder_kind_t k = kAllKinds[round % 3];
    std::vector<uint8_t> stream(1 + rng() % 120);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    // A valid kind, mask kind and mask bit give the section itself a chance.
    stream[0] = static_cast<uint8_t>(k.kind);
    if (stream.size() > 1) stream[1] = 1;
    if (stream.size() > 2) stream[2] &= 0xfe;
    row_set_t back(layout_);
    const size_t count = 1 + rng() % 8;
    const std::string error = raised([&] { this->read(back, count, stream, k.family); });
    if (!error.empty()) {
      EXPECT_NE(std::find(std::begin(known), std::end(known), error), std::end(known)) << error;
      continue;
    }
    ++read;
    const written_t again = write(back, k);
    row_set_t twice(layout_);
    ASSERT_EQ(raised([&] { this->read(twice, count, again.stream, k.family); }), "") << k.name << " round " << round;
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(twice[i].count, back[i].count) << k.name << " round " << round << " row " << i;
      // A float grid page may read values that single precision does not hold: they are
      // written rounded, as any double given to the float kind.
      const double expected =
          k.family == coder_family::kFloat ? qzd::dbl2FloatData::stored(value(back, i)) : value(back, i);
      if (back[i].count > 0) EXPECT_EQ(bits(value(twice, i)), bits(expected)) << k.name << " round " << round;
    }
  }
  EXPECT_GT(read, 100);
}

}  // namespace
