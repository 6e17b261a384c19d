// test-label: codecs index
// Rectangle column coders: both kinds written and read back through the factory (leaves
// and internal pages), the section layout of a page of equal rectangles, the size the
// statistics state against the bits written, and copied number-length tables.
#include "db/codecs/rect_compressors.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/db/codecs/column_round_trip.h"

namespace {

using namespace qzd;
using coder_round_trip::CoderTest;
using coder_round_trip::read_section;
using coder_round_trip::write_section;

const int32_t kCodes[] = {11, 3};

class RectCoderTest : public CoderTest {
 protected:
  aggr_t layout_{2, kCodes};

  void add(page_test::row_set_t& rows, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    grid_rect_t r;
    r.set(x0, x1, y0, y1);
    layout_.set_rect(rows.add(), 0, r);
  }

  // Writes column 0 with `kind`, reads it back into fresh rows, compares every coded row.
  void round_trip(page_test::row_set_t& rows, int level, int32_t kind) {
    const auto s = write_section(layout_, rows.rows(), level, coder_family::kRect, kind, 0);
    EXPECT_EQ(static_cast<size_t>(s.size_bits), s.bits) << "kind " << kind;
    page_test::row_set_t back(layout_);
    for (size_t i = 0; i < rows.size(); ++i) back.add().set_count(0);
    size_t read = 0;
    // Start from the other kind: the section's kind rebuilds the coder.
    EXPECT_EQ(read_section(layout_, back, level, coder_family::kRect, 3 - kind, 0, s.bytes, &read), kind);
    EXPECT_EQ(read, s.bits);
    for (size_t i = level > 0 ? 1 : 0; i < rows.size(); ++i) {
      grid_rect_t *a = nullptr, *b = nullptr;
      ASSERT_TRUE(layout_.value_ptr_rect(rows[i], 0, &a));
      ASSERT_TRUE(layout_.value_ptr_rect(back[i], 0, &b)) << "row " << i << " has no rectangle";
      EXPECT_EQ(std::make_tuple(a->x0, a->x1, a->y0, a->y1, a->width, a->height),
                std::make_tuple(b->x0, b->x1, b->y0, b->y1, b->width, b->height))
          << "kind " << kind << " row " << i;
      grid_rect_t expected;
      expected.set(a->x0, a->x1, a->y0, a->y1);
      EXPECT_EQ(compare_grid_keys(*b, expected), 0);
      EXPECT_EQ(std::memcmp(b->key, expected.key, sizeof expected.key), 0);
    }
  }
};

TEST_F(RectCoderTest, RandomPagesRoundTrip) {
  std::mt19937 rng(11);
  for (int level : {0, 1}) {
    page_test::row_set_t rows(layout_);
    for (int i = 0; i < 300; ++i) {
      const uint32_t x0 = rng() % 100000, y0 = rng() % 100000;
      const uint32_t x1 = x0 + (i % 9 == 0 ? 0 : rng() % 500);  // drawn in order, not as arguments
      add(rows, x0, x1, y0, y0 + rng() % 300);
    }
    // Extremes of the 32-bit range.
    add(rows, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu);
    add(rows, 0xFFFFFFFFu, 0xFFFFFFFFu, 7, 7);
    for (int32_t kind : {1, 2}) round_trip(rows, level, kind);
  }
}

TEST_F(RectCoderTest, OneRowAndOneCell) {
  page_test::row_set_t rows(layout_);
  add(rows, 5, 5, 9, 9);
  for (int32_t kind : {1, 2}) round_trip(rows, 0, kind);
}

// Equal rectangles: each block codes its field in base form with width 0, so the section
// is the kind and four headers (E, M, w 6 bits, R 32 bits) whatever the row count.
TEST_F(RectCoderTest, EqualRectanglesCostOnlyHeaders) {
  for (int n : {1, 50}) {
    page_test::row_set_t rows(layout_);
    for (int i = 0; i < n; ++i) add(rows, 10, 20, 30, 45);
    const auto s = write_section(layout_, rows.rows(), 0, coder_family::kRect, 1, 0);
    EXPECT_EQ(s.bits, 8u + 4 * (1 + 1 + 6 + 32)) << n;
    // Kind 1, then E = 0, M = 1, w = 0 and R = 10 for x0.
    EXPECT_EQ(s.bytes[0], 1);
    EXPECT_EQ(s.bytes[1], 0x02);
    EXPECT_EQ(s.bytes[2], 10);
    round_trip(rows, 0, 1);
  }
}

// Row-by-row statistics state the size of the section the coder then writes.
TEST_F(RectCoderTest, StatisticsMatchTheWrittenSection) {
  std::mt19937 rng(3);
  page_test::row_set_t rows(layout_);
  for (int i = 0; i < 120; ++i) {
    const uint32_t x0 = 1000 + i * 17 + rng() % 5;
    const uint32_t x1 = x0 + rng() % 40, y0 = rng() % 3000;  // drawn in order, not as arguments
    add(rows, x0, x1, y0, 3000 + rng() % 40);
  }
  for (int32_t kind : {1, 2}) {
    coder_context_t context;
    context.entries = const_cast<page_row_t**>(rows.rows().data());
    context.layout = &layout_;
    column_coder_t coder;
    ASSERT_TRUE(coder.create(coder_family::kRect, kind, &context, 0));
    coder->reset();
    for (size_t i = 0; i < rows.size(); ++i) {
      context.entry_count = static_cast<int32_t>(i + 1);
      coder->add_value(rows[i]);
    }
    std::vector<uint8_t> bytes(8192);
    bit_writer_t w(bytes.data(), bytes.size());
    w.put_vluint7(static_cast<uint32_t>(kind));
    coder->encode(w);
    EXPECT_EQ(static_cast<size_t>(coder->total_size_bits()), w.bit_count()) << kind;
  }
}

TEST_F(RectCoderTest, CopiedTablesCodeTheNextPage) {
  page_test::row_set_t first(layout_), second(layout_);
  for (uint32_t i = 0; i < 40; ++i) {
    add(first, i * 10, i * 10 + 3, i * 5, i * 5 + 2);
    add(second, i * 10 + 1, i * 10 + 4, i * 5 + 1, i * 5 + 3);
  }
  coder_context_t a, b;
  a.entries = const_cast<page_row_t**>(first.rows().data());
  a.entry_count = 40;
  a.layout = &layout_;
  b = a;
  b.entries = const_cast<page_row_t**>(second.rows().data());
  column_coder_t from, to;
  ASSERT_TRUE(from.create(coder_family::kRect, 2, &a, 0));
  ASSERT_TRUE(to.create(coder_family::kRect, 2, &b, 0));
  from->recompute_size();
  to->copy_state(from.get());
  EXPECT_EQ(static_cast<nlRcCompressor*>(to.get())->accounted(), 0);
  // The copied tables cover the second page's differences: counting and writing it works.
  to->recompute_size();
  std::vector<uint8_t> bytes(4096);
  bit_writer_t w(bytes.data(), bytes.size());
  w.put_vluint7(2);
  to->encode(w);
  bytes.resize(static_cast<size_t>(w.finish()));
  page_test::row_set_t back(layout_);
  for (int i = 0; i < 40; ++i) back.add().set_count(0);
  read_section(layout_, back, 0, coder_family::kRect, 2, 0, bytes);
  grid_rect_t* r = nullptr;
  ASSERT_TRUE(layout_.value_ptr_rect(back[39], 0, &r));
  EXPECT_EQ(r->x0, 391u);
  EXPECT_EQ(r->y1, 198u);
}

}  // namespace
