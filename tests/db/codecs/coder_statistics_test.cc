// test-label: codecs
// The writer's statistics of the integer, double and float coders kept row by row:
// appends, rows inserted between rows, removals, additions undone. After every step the
// size each coder states is the size of the section it then writes, and the page reads
// back with the rows' values. The same for the shape coders over a storage that takes
// their large shapes, whose data pages do not pile up as the page is written again.
// Also: statistics after reading describe the page read, and the number-length coders
// take over another coder's code tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "core/shape.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/float_compressors.h"
#include "db/codecs/int_compressors.h"
#include "db/codecs/shape_compressors.h"
#include "db/file/storage.h"
#include "tests/db/codecs/column_round_trip.h"
#include "tests/db/codecs/live_column.h"
#include "tests/support/page_composer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using coder_round_trip::raised;
using page_test::row_set_t;
using qzd::aggr_t;
using qzd::coder_family;
using qzd::page_row_t;

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Columns: an integer, a double and a float (the float family over a double slot).
const int32_t kCodes[] = {3, 6, 6};
const std::vector<coder_family> kFamilies = {coder_family::kInt64, coder_family::kDouble, coder_family::kFloat};

enum class ints { kSmall, kWide, kSteps };
enum class doubles { kGrid, kRandom, kGridWithNaN };

struct case_t {
  const char* name;
  int level;
  int32_t int_kind;     // int64 family
  int32_t double_kind;  // double family
  int32_t child_kind;   // int family, internal pages
  ints int_values;
  doubles double_values;
  uint32_t seed;
};

// A page that a writer changes row by row, keeping every coder's statistics.
class live_page_t {
 public:
  live_page_t(const aggr_t& layout, const case_t& c) : layout_(layout), rows_(layout), c_(c), rng_(c.seed) {
    context_.level = c.level;
    context_.layout = &layout;
    context_.arena = &rows_.arena();
    coders_ = layout.make_compressors(&context_);
    create(0, coder_family::kInt64, c.int_kind);
    create(1, coder_family::kDouble, c.double_kind);
    create(2, coder_family::kFloat, 1);
    if (c.level > 0) create(layout.column_count(), coder_family::kInt, c.child_kind);
    sync();
    // An internal page's first entry holds no key; it stays the first entry.
    if (c.level > 0) append(false);
  }

  int32_t sections() const { return layout_.column_count() + (c_.level > 0 ? 1 : 0); }
  size_t size() const { return entries_.size(); }
  qzd::column_coders_t& coders() { return coders_; }
  const qzd::coder_context_t& context() const { return context_; }
  std::mt19937_64& rng() { return rng_; }
  // The first entry the value coders consider, and the first a change may touch.
  size_t first_movable() const { return c_.level > 0 ? 1 : 0; }

  void append(bool saved) {
    page_row_t& r = new_row();
    entries_.push_back(&r);
    sync();
    // The first entry of an internal page counts only for the child-page column.
    const int32_t first = entries_.size() == 1 && c_.level > 0 ? layout_.column_count() : 0;
    for (int32_t i = first; i < sections(); ++i) saved ? coders_[i]->add_value_saved(r) : coders_[i]->add_value(r);
  }
  void insert(size_t at) {
    page_row_t& r = new_row();
    entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(at), &r);
    sync();
    for (int32_t i = 0; i < sections(); ++i) coders_[i]->add_value_inserted(r);
  }
  // `restore`: the row is the last one, added with `append(true)`.
  void remove(size_t at, bool restore) {
    page_row_t& r = *entries_[at];
    for (int32_t i = 0; i < sections(); ++i) {
      if (restore)
        coders_[i]->remove_value(r, true);
      else
        coders_[i]->remove_value_estimate(r);
    }
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
    sync();
  }

  // The stated sizes against the sections written, then the page read back.
  void check(const std::string& what) {
    std::vector<int32_t> stated;
    for (int32_t i = 0; i < sections(); ++i) stated.push_back(coders_[i]->total_size_bits());
    std::vector<size_t> written;
    std::vector<uint8_t> page;
    ASSERT_EQ(raised([&] { page = page_test::write_page(context_, coders_, sections(), &written); }), "") << what;
    for (int32_t i = 0; i < sections(); ++i)
      ASSERT_EQ(static_cast<size_t>(stated[i]), written[i]) << what << ", section " << i;
    std::unique_ptr<page_test::decoded_page_t> back;
    ASSERT_EQ(raised([&] { back = page_test::read_page(layout_, page, kFamilies); }), "") << what;
    expect_rows(*back, what);
  }

  // Every coder's statistics counted afresh from the page's rows.
  void recount() {
    for (int32_t i = 0; i < sections(); ++i) coders_[i]->recompute_size();
  }
  // Each section's stated size, and the page written from the statistics as they are.
  std::pair<std::vector<int32_t>, std::vector<uint8_t>> written() {
    std::vector<int32_t> stated;
    for (int32_t i = 0; i < sections(); ++i) stated.push_back(coders_[i]->total_size_bits());
    return {stated, page_test::write_page(context_, coders_, sections())};
  }

  void expect_rows(const page_test::decoded_page_t& back, const std::string& what) const {
    if (entries_.empty()) return;
    ASSERT_EQ(back.rows.size(), entries_.size()) << what;
    for (size_t k = 0; k < entries_.size(); ++k) {
      const page_row_t& want = *entries_[k];
      const page_row_t& got = back.rows[k];
      if (c_.level > 0) ASSERT_EQ(got.child, want.child) << what << ", row " << k;
      if (k < first_movable()) continue;
      ASSERT_EQ(got.count, want.count) << what << ", row " << k;
      if (want.count >= 1) ASSERT_EQ(*got.slot<int64_t>(0), *want.slot<int64_t>(0)) << what << ", row " << k;
      if (want.count >= 2) ASSERT_EQ(bits(value(got, 1)), bits(value(want, 1))) << what << ", row " << k;
      if (want.count >= 3) {
        ASSERT_EQ(bits(value(got, 2)), bits(qzd::dbl2FloatData::stored(value(want, 2)))) << what << ", row " << k;
      }
    }
  }

 private:
  double value(const page_row_t& r, int32_t column) const {
    return r.slot<qzd::double_value_t>(layout_.slot_offset(column))->value;
  }
  void create(int32_t column, coder_family family, int32_t kind) {
    ASSERT_TRUE(coders_[column].create(family, kind, &context_, column));
  }
  void sync() {
    context_.entries = entries_.data();
    context_.entry_count = static_cast<int32_t>(entries_.size());
  }

  page_row_t& new_row() {
    page_row_t& r = rows_.add();
    const uint64_t x = rng_();
    int64_t i = 0;
    switch (c_.int_values) {
      case ints::kSmall: i = static_cast<int64_t>(x % 2000) - 1000; break;
      case ints::kWide: i = static_cast<int64_t>(x); break;
      case ints::kSteps: i = 5000 + 7 * static_cast<int64_t>(next_step_++); break;
    }
    double d = 0;
    switch (c_.double_values) {
      case doubles::kGrid: d = 100 + 0.25 * static_cast<double>(x % 4000); break;
      case doubles::kRandom: d = std::bit_cast<double>(x >> 2); break;
      case doubles::kGridWithNaN:
        d = x % 61 == 0 ? std::numeric_limits<double>::quiet_NaN() : -3 + 0.125 * static_cast<double>(x % 900);
        break;
    }
    layout_.set_int(r, 0, i);
    layout_.set_double(r, 1, d);
    layout_.set_double(r, 2, d / 3);
    // Mostly full rows; some without the float, the double or any value.
    const uint64_t y = (x >> 40) % 16;
    r.set_count(y < 11 ? 3 : y < 13 ? 2 : y < 15 ? 1 : 0);
    r.child = static_cast<int32_t>((x >> 20) % 100000) + 1;
    return r;
  }

  const aggr_t& layout_;
  row_set_t rows_;
  case_t c_;
  std::mt19937_64 rng_;
  std::vector<page_row_t*> entries_;
  qzd::coder_context_t context_;
  qzd::column_coders_t coders_;
  uint64_t next_step_ = 0;
};

class CoderStatistics : public coder_round_trip::CoderTest {
 protected:
  aggr_t layout_{3, kCodes};
};

const case_t kCases[] = {
    {"base-width, grid", 0, 1, 1, 0, ints::kSmall, doubles::kGrid, 1},
    {"base-width 7, random", 0, 2, 2, 0, ints::kWide, doubles::kRandom, 2},
    {"numlen, grid", 0, 3, 2, 0, ints::kSmall, doubles::kGrid, 3},
    {"numlen, steps, NaN", 0, 3, 1, 0, ints::kSteps, doubles::kGridWithNaN, 4},
    {"base-width steps, internal", 1, 1, 2, 2, ints::kSteps, doubles::kGrid, 5},
    {"numlen wide, internal", 1, 3, 1, 4, ints::kWide, doubles::kGridWithNaN, 6},
    {"base-width 7, grid, internal", 1, 2, 1, 4, ints::kSmall, doubles::kGrid, 7},
    {"numlen, random, internal", 1, 3, 2, 2, ints::kSmall, doubles::kRandom, 8},
};

TEST_F(CoderStatistics, StatedSizesMatchTheWrittenSectionsThroughAnySequence) {
  for (const case_t& c : kCases) {
    live_page_t page(layout_, c);
    // Grow past the grid threshold by appending, then change the page at random.
    for (int k = 0; k < 120; ++k) page.append(false);
    page.check(std::string(c.name) + ", appended");
    for (int step = 0; step < 110; ++step) {
      const std::string what = std::string(c.name) + ", step " + std::to_string(step);
      const uint64_t op = page.rng()() % 20;
      const size_t lo = page.first_movable();
      const size_t movable = page.size() - lo;
      if (op < 6 || movable == 0) {
        page.append(false);
      } else if (op < 12) {
        page.insert(lo + page.rng()() % (movable + 1));
      } else if (op < 17) {
        page.remove(lo + page.rng()() % movable, false);
      } else {
        page.append(true);
        if (op == 19) page.remove(page.size() - 1, true);
      }
      page.check(what);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Every row taken out again.
    while (page.size() > page.first_movable()) page.remove(page.size() - 1, false);
    page.check(std::string(c.name) + ", emptied");
  }
}

// A page recounted at once (as a page writer measures one) goes on exactly as the same
// page counted row by row: the same sizes and the same bytes through inserts (which switch
// the number-length coders to base mode), removals and appends.
TEST_F(CoderStatistics, RecountedStatisticsGoOnAsRowByRowOnes) {
  for (const case_t& c : kCases) {
    live_page_t by_row(layout_, c), recounted(layout_, c);
    for (int k = 0; k < 120; ++k) by_row.append(false), recounted.append(false);
    recounted.recount();
    std::mt19937_64 ops(c.seed * 7919);
    for (int step = 0; step < 60; ++step) {
      const std::string what = std::string(c.name) + ", step " + std::to_string(step);
      const auto a = by_row.written();
      const auto b = recounted.written();
      ASSERT_EQ(a.first, b.first) << what;
      ASSERT_EQ(a.second, b.second) << what;
      const uint64_t op = ops() % 10;
      const size_t lo = by_row.first_movable();
      const size_t movable = by_row.size() - lo;
      if (op < 3 || movable == 0) {
        by_row.append(false), recounted.append(false);
      } else if (op < 7) {
        const size_t at = lo + ops() % (movable + 1);
        by_row.insert(at), recounted.insert(at);
      } else {
        const size_t at = lo + ops() % movable;
        by_row.remove(at, false), recounted.remove(at, false);
      }
      // Now and then both recounted, as a writer measuring the page again would.
      if (step % 20 == 19) by_row.recount(), recounted.recount();
    }
  }
}

TEST_F(CoderStatistics, StatisticsAfterReadingDescribeThePage) {
  // A page written whole and read back: every coder states the size of the section it
  // read, and goes on counting rows appended after reading.
  for (const case_t& c : kCases) {
    live_page_t source(layout_, c);
    for (int k = 0; k < 150; ++k) source.append(false);
    std::vector<size_t> written;
    const std::vector<uint8_t> payload =
        page_test::write_page(source.context(), source.coders(), source.sections(), &written);
    auto back = page_test::read_page(layout_, payload, kFamilies);
    for (int32_t i = 0; i < source.sections(); ++i)
      EXPECT_EQ(static_cast<size_t>(back->coders[i]->total_size_bits()), written[i]) << c.name << ", section " << i;

    // One more row, counted by the coders that read the page.
    page_row_t& extra = back->rows.add();
    layout_.set_int(extra, 0, 12345);
    layout_.set_double(extra, 1, 100.5);
    layout_.set_double(extra, 2, 7.0);
    extra.child = 99;
    back->context.entries = const_cast<page_row_t**>(back->rows.rows().data());
    back->context.entry_count = static_cast<int32_t>(back->rows.size());
    std::vector<int32_t> stated;
    for (int32_t i = 0; i < source.sections(); ++i) stated.push_back(back->coders[i]->add_value(extra));
    std::vector<size_t> again;
    const std::vector<uint8_t> grown = page_test::write_page(back->context, back->coders, source.sections(), &again);
    for (int32_t i = 0; i < source.sections(); ++i)
      EXPECT_EQ(static_cast<size_t>(stated[i]), again[i]) << c.name << ", section " << i;
    auto twice = page_test::read_page(layout_, grown, kFamilies);
    ASSERT_EQ(twice->rows.size(), back->rows.size()) << c.name;
    const page_row_t& last = twice->rows[twice->rows.size() - 1];
    EXPECT_EQ(*last.slot<int64_t>(0), 12345) << c.name;
    EXPECT_EQ(last.slot<qzd::double_value_t>(layout_.slot_offset(1))->value, 100.5) << c.name;
  }
}

// --- shape columns -------------------------------------------------------------------------

const int32_t kShapeCode[] = {8};
const std::vector<coder_family> kShapeFamily = {coder_family::kShape};

// Pages in use in a storage (not on its free list).
uint32_t pages_in_use(const qzd::storage& s) {
  uint32_t n = 0;
  for (uint32_t p = 1; p < s.page_count(); ++p) n += s.is_page_free(p) ? 0 : 1;
  return n;
}

// A shape column that a writer changes row by row, its large shapes going to a storage.
class live_shapes_t final : public coder_round_trip::live_column_base_t {
 public:
  live_shapes_t(const aggr_t& layout, qzd::storage& store, int32_t kind, uint32_t seed)
      : live_column_base_t(layout, store, coder_family::kShape, kind), rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }
  qzd::stdACompressor& coder() { return column_coder(); }

  // The stated size against the section written, then the page read back.
  void check(const std::string& what) {
    const int32_t stated = coder().total_size_bits();
    std::vector<size_t> written;
    std::vector<uint8_t> page;
    ASSERT_EQ(raised([&] { page = page_test::write_page(context_, coders_, 1, &written, 8 << 20); }), "") << what;
    ASSERT_EQ(static_cast<size_t>(stated), written[0]) << what;
    std::unique_ptr<page_test::decoded_page_t> back;
    ASSERT_EQ(raised([&] { back = page_test::read_page(layout_, page, kShapeFamily, store_.page_size(), &store_); }), "")
        << what;
    ASSERT_EQ(back->rows.size(), entries_.size()) << what;
    if (entries_.empty()) return;
    const auto& reader = dynamic_cast<const qzd::shapeCompressorBase&>(*back->coders[0].get());
    for (size_t k = 0; k < entries_.size(); ++k) {
      const page_row_t& want = *entries_[k];
      ASSERT_EQ(back->rows[k].count, want.count) << what << ", row " << k;
      if (want.count == 0) continue;
      const sunvex::shp_t& original = *shape_of_.at(&want);
      sunvex::shp_t got;
      ASSERT_TRUE(handle(back->rows[k]).load_shape(got, nullptr)) << what << ", row " << k;
      ASSERT_EQ(got.num_points(), original.num_points()) << what << ", row " << k;
      ASSERT_EQ(got.num_parts(), original.num_parts()) << what << ", row " << k;
      for (int32_t p = 0; p < original.num_points(); ++p) {
        // Within a cell with a grid (the first point's snap carries over), else exact.
        const double tx = reader.has_grid ? reader.x_cell * (1 + 1e-6) + 1e-9 : 0;
        const double ty = reader.has_grid ? reader.y_cell * (1 + 1e-6) + 1e-9 : 0;
        ASSERT_NEAR(got.point(p).x, original.point(p).x, tx) << what << ", row " << k << ", point " << p;
        ASSERT_NEAR(got.point(p).y, original.point(p).y, ty) << what << ", row " << k << ", point " << p;
      }
    }
  }

  // The section a fresh coder of the kind writes for the same rows, on a fresh storage.
  size_t fresh_pages(qzd::storage& other, int32_t kind) {
    qzd::coder_context_t c = context_;
    c.store = &other;
    qzd::column_coders_t coders{1};
    EXPECT_TRUE(coders[0].create(coder_family::kShape, kind, &c, 0));
    coders[0]->recompute_size();
    return pages_in_use(other);
  }

 private:
  qzd::shape_handle_t& handle(const page_row_t& r) const { return *r.slot<qzd::shape_handle_t>(layout_.slot_offset(0)); }

  // Polylines on a 0.01 grid: mostly short, some of them large enough for data pages,
  // single points, null shapes and rows without a value.
  page_row_t& new_row() override {
    page_row_t& r = rows_.add();
    const uint64_t x = rng_();
    const uint64_t pick = x % 20;
    if (pick == 0) {
      r.set_count(0);
      return r;
    }
    const int32_t n = pick == 1 ? 0 : pick == 2 ? 1 : pick < 5 ? 700 + static_cast<int32_t>(x >> 40) % 900
                                                            : 2 + static_cast<int32_t>(x >> 40) % 40;
    shapes_.emplace_back();
    sunvex::shp_t& s = shapes_.back();
    if (n > 0) {
      std::vector<double> xy;
      double px = 100 + 0.01 * static_cast<double>((x >> 8) % 5000), py = -30 + 0.01 * static_cast<double>((x >> 20) % 3000);
      for (int32_t i = 0; i < n; ++i) {
        xy.push_back(px);
        xy.push_back(py);
        px += 0.01 * static_cast<double>(static_cast<int64_t>(rng_() % 41) - 20);
        py += 0.01 * static_cast<double>(static_cast<int64_t>(rng_() % 41) - 20);
      }
      const int32_t parts = n > 3 && (x & 1) ? 2 : 1;
      s.create(3, n, parts, 0);
      s.set_points(xy.data());
      const int32_t starts[2] = {0, n / 2};
      std::memcpy(s.writable_data() + (s.parts() - s.data()), starts, 4 * static_cast<size_t>(parts));
      s.update_extent();
    }
    handle(r).assign_shape(s);
    r.set_count(1);
    shape_of_[&r] = &s;
    return r;
  }

  std::mt19937_64 rng_;
  std::deque<sunvex::shp_t> shapes_;
  std::map<const page_row_t*, const sunvex::shp_t*> shape_of_;
};

class ShapeStatistics : public coder_round_trip::CoderTest {
 protected:
  qzd::storage& new_store() {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(dir_.wfile("s" + std::to_string(stores_.size()) + ".db").c_str());
    p.page_size = 8192;
    p.create = true;
    stores_.push_back(std::make_unique<qzd::storage>(nullptr, p));
    return *stores_.back();
  }
  aggr_t layout_{1, kShapeCode};
  storage_test::temp_dir_t dir_;
  std::vector<std::unique_ptr<qzd::storage>> stores_;
};

TEST_F(ShapeStatistics, StatedSizesMatchTheWrittenSectionsThroughAnySequence) {
  // The standard coders take rows anywhere; the Huffman coder only appends (an addition
  // kept with its copy taken back included), and refuses the rest.
  for (const int32_t kind : {1, 3, 2}) {
    const std::string name = "kind " + std::to_string(kind);
    qzd::storage& store = new_store();
    live_shapes_t page(layout_, store, kind, static_cast<uint32_t>(40 + kind));
    for (int k = 0; k < 12; ++k) page.append(false);
    page.check(name + ", appended");
    for (int step = 0; step < 40; ++step) {
      const std::string what = name + ", step " + std::to_string(step);
      const uint64_t op = page.rng()() % 20;
      if (kind == 2) {
        if (op < 14 || page.size() == 0) {
          page.append(false);
        } else {
          page.append(true);
          if (op >= 17) page.remove(page.size() - 1, true);
        }
      } else if (op < 6 || page.size() == 0) {
        page.append(false);
      } else if (op < 12) {
        page.insert(page.rng()() % (page.size() + 1));
      } else if (op < 17) {
        page.remove(page.rng()() % page.size(), false);
      } else {
        page.append(true);
        if (op == 19) page.remove(page.size() - 1, true);
      }
      page.check(what);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Written again and again, the page holds the data pages of one placement only.
    qzd::storage& other = new_store();
    EXPECT_EQ(pages_in_use(store), page.fresh_pages(other, kind)) << name;
    if (kind == 2) {
      EXPECT_EQ(raised([&] { page.insert(0); }), "rand insert in RightInsertMode");
      EXPECT_EQ(raised([&] { page.remove(0, false); }), "delete in RightInsertMode");
    } else {
      while (page.size() > 0) page.remove(page.size() - 1, false);
      page.check(name + ", emptied");
    }
  }
}

TEST_F(CoderStatistics, NumberLengthCodersTakeOverAnotherCodersTables) {
  // Coder A measures one page; coder B of the same kind takes A's code tables and counts
  // a second page against them: its size is the section it writes, which reads back.
  const int32_t codes[] = {3, 6};
  aggr_t layout(2, codes);
  std::mt19937_64 rng(21);
  auto fill = [&](row_set_t& rows, int n, int64_t shift) {
    for (int k = 0; k < n; ++k) {
      page_row_t& r = rows.add();
      layout.set_int(r, 0, shift + static_cast<int64_t>(rng() % 5000));
      layout.set_double(r, 1, 2.5 + 0.5 * static_cast<double>(rng() % 3000));
    }
  };
  row_set_t first(layout), second(layout);
  fill(first, 200, 0);
  fill(second, 170, 40);
  auto context_of = [&](row_set_t& rows) {
    qzd::coder_context_t c;
    c.entries = const_cast<page_row_t**>(rows.rows().data());
    c.entry_count = static_cast<int32_t>(rows.size());
    c.layout = &layout;
    return c;
  };
  qzd::coder_context_t ca = context_of(first), cb = context_of(second);
  struct Kind {
    coder_family family;
    int32_t kind;
    int32_t column;
  };
  for (const Kind k : {Kind{coder_family::kInt64, 3, 0}, Kind{coder_family::kDouble, 2, 1}}) {
    qzd::column_coder_t a, b;
    ASSERT_TRUE(a.create(k.family, k.kind, &ca, k.column));
    ASSERT_TRUE(b.create(k.family, k.kind, &cb, k.column));
    a->recompute_size();
    a->total_size_bits();
    b->copy_state(a.get());
    int32_t stated = 0;
    for (size_t i = 0; i < second.size(); ++i) stated = b->add_value(second[i]);
    stated = b->total_size_bits();
    std::vector<uint8_t> bytes(1 << 16);
    qzd::bit_writer_t w(bytes.data(), bytes.size());
    w.put_vluint7(static_cast<uint32_t>(k.kind));
    b->encode(w);
    EXPECT_EQ(static_cast<size_t>(stated), w.bit_count()) << k.kind;
    bytes.resize(static_cast<size_t>(w.finish()));

    row_set_t back(layout);
    for (size_t i = 0; i < second.size(); ++i) back.add();
    qzd::coder_context_t cr = context_of(back);
    qzd::column_coder_t reader;
    ASSERT_TRUE(reader.create(k.family, k.kind, &cr, k.column));
    qzd::bit_reader_t r(bytes.data(), bytes.size());
    qzd::read_column(reader, r);
    for (size_t i = 0; i < second.size(); ++i) {
      if (k.column == 0) {
        EXPECT_EQ(*back[i].slot<int64_t>(0), *second[i].slot<int64_t>(0)) << i;
      } else {
        const uint32_t off = layout.slot_offset(1);
        EXPECT_EQ(bits(back[i].slot<qzd::double_value_t>(off)->value), bits(second[i].slot<qzd::double_value_t>(off)->value)) << i;
      }
    }
    // Without another coder the statistics start empty.
    b->copy_state(nullptr);
    qzd::column_coder_t fresh;
    ASSERT_TRUE(fresh.create(k.family, k.kind, &cb, k.column));
    fresh->reset();
    EXPECT_EQ(b->cached_size_bits(), fresh->cached_size_bits()) << k.kind;
  }
}

TEST(NumlenModel, CopiedTablesCostTheirHeaderAndCountAgainstTheirCodes) {
  qzd::NumlenCompressor a(32), b(32);
  for (int v : {3, 5, 5, 9, 12, 12, 12, 40}) a.add_value(v);
  b.copy_model(a);
  // Nothing counted yet: the header of a's code alone.
  const int32_t header = b.cost();
  EXPECT_GT(header, 3);
  // A difference a's code covers costs its code length and extra bits.
  b.set_previous(0);
  const int32_t before = b.cost();
  b.add_value(3);
  EXPECT_EQ(b.cost() - before, b.code_length(false, qzd::numlen_symbol(3, 32)) + 1);
  // Base-model removal takes the value's cost back.
  qzd::NumlenCompressor m(32);
  for (int v : {10, 11, 12, 13}) m.add_value(v);
  const std::vector<int64_t> values = {10, 11, 12, 13};
  m.switch_to_base(values.data(), values.size());
  EXPECT_TRUE(m.base_mode());
  EXPECT_EQ(m.base(), 11);
  const int32_t full = m.cost();
  m.remove_base_value(13);
  EXPECT_LT(m.cost(), full);
  m.add_base_value(13);
  EXPECT_EQ(m.cost(), full);
}

}  // namespace
