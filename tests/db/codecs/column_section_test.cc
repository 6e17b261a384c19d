// test-label: codecs
// Column sections, presence masks, coder kinds and rebuilding in place, over the test
// coders of tests/support/test_coders.h (8 plain bits per value), so that the bits of the
// sections themselves are what is checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "tests/support/page_composer.h"
#include "tests/support/test_coders.h"

namespace {

using page_test::compose_page;
using page_test::page_spec_t;
using page_test::read_page;
using page_test::row_set_t;
using qzd::aggr_t;
using qzd::coder_family;
using qzd::page_row_t;

std::string raised(auto&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Packs fields written as "value:width" (least significant bit first), straight from the
// stream rule, without the production writer.
std::vector<uint8_t> fields(const char* text) {
  std::vector<uint8_t> out;
  size_t bit = 0;
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    const size_t colon = field.find(':');
    const uint64_t value = std::stoull(field.substr(0, colon), nullptr, 0);
    const int width = std::stoi(field.substr(colon + 1));
    for (int i = 0; i < width; ++i, ++bit) {
      if (bit / 8 >= out.size()) out.push_back(0);
      if (value >> i & 1) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// A page payload: big-endian count, level, then the stream.
std::vector<uint8_t> payload(uint32_t count, int level, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                            static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
                            static_cast<uint8_t>(level)};
  p.insert(p.end(), stream.begin(), stream.end());
  return p;
}

std::vector<uint8_t> stream_of(const std::vector<uint8_t>& page) { return {page.begin() + 5, page.end()}; }

class ColumnSections : public ::testing::Test {
 protected:
  void SetUp() override { qzd::set_column_coder_factory(coder_test::test_coder_factory()); }
  void TearDown() override { qzd::set_column_coder_factory(nullptr); }
};

// --- presence masks ------------------------------------------------------------------------

TEST_F(ColumnSections, MaskBitsOfOneColumn) {
  const int32_t codes[] = {3};
  aggr_t layout(1, codes);
  struct Case {
    std::vector<bool> present;
    const char* stream;  // hex
    int32_t absent;
  };
  // Rows hold 5, 7, 9. Kind 01 (int64 kind 1), mask kind 01, then the mask body.
  const Case cases[] = {
      // Every row present: the single bit 0, then the values 5, 7, 9.
      {{true, true, true}, "01 01 0a 0e 12 00", 0},
      // No row present: bits 1 1 and nothing else.
      {{false, false, false}, "01 01 03", 3},
      // One absent row: bits 1 0, then one bit per row (1 0 1), then 5 and 9.
      {{true, false, true}, "01 01 b5 20 01", 1},
  };
  for (const Case& c : cases) {
    row_set_t rows(layout);
    const int64_t values[] = {5, 7, 9};
    for (size_t i = 0; i < 3; ++i) {
      page_row_t& r = rows.add();
      layout.set_int(r, 0, values[i]);
      r.set_count(c.present[i] ? 1 : 0);
    }
    const std::vector<uint8_t> page = compose_page(layout, rows.rows(), {.level = 0, .kinds = {1}});
    EXPECT_EQ(stream_of(page), hex(c.stream));

    auto back = read_page(layout, page);
    ASSERT_EQ(back->rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(back->rows[i].count, c.present[i] ? 1 : 0) << i;
      if (c.present[i]) EXPECT_EQ(*back->rows[i].slot<int64_t>(0), values[i]) << i;
    }
    const auto& mask = static_cast<const qzd::maskedCompressor*>(back->coders[0].get())->presence();
    EXPECT_EQ(mask.absent_count(), c.absent);
    EXPECT_EQ(mask.value_count(), 3);
  }
}

TEST_F(ColumnSections, InternalPagesSkipTheFirstEntryExceptForChildPages) {
  // Column 0 holds values, column 1 none; the child-page column follows right after the
  // all-absent section and gives every entry, the first one too, its child page.
  const int32_t codes[] = {3, 3};
  aggr_t layout(2, codes);
  row_set_t rows(layout);
  const int32_t children[] = {10, 20, 30};
  const int64_t keys[] = {99, 5, 7};  // entry 0 holds no key: 99 is never written
  for (int i = 0; i < 3; ++i) {
    page_row_t& r = rows.add();
    layout.set_int(r, 0, keys[i]);
    r.set_count(1);
    r.child = children[i];
  }
  const std::vector<uint8_t> page = compose_page(layout, rows.rows(), {.level = 1});
  EXPECT_EQ(stream_of(page), fields("3:8 1:8 0:1 5:8 7:8"     // column 0: int64 kind 3, all present
                                    " 3:8 1:8 1:1 1:1"        // column 1: all absent
                                    " 4:8 1:8 0:1 10:8 20:8 30:8"));  // child pages, kind 4

  auto back = read_page(layout, page);
  EXPECT_EQ(back->level, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back->rows[i].child, children[i]) << i;
  EXPECT_EQ(*back->rows[1].slot<int64_t>(0), 5);
  EXPECT_EQ(*back->rows[2].slot<int64_t>(0), 7);
  EXPECT_EQ(back->rows[1].count, 1);
  EXPECT_EQ(*back->rows[0].slot<int64_t>(0), 0);  // entry 0 keeps its empty key
  EXPECT_EQ(back->rows[0].count, 2);              // the first entry is left as it was made
}

TEST_F(ColumnSections, MaskSizeStatistics) {
  struct Step {
    bool add;
    bool present;
    int32_t size;
  };
  const std::vector<Step> sequences[] = {
      {{true, true, 9}, {true, false, 12}, {true, true, 13}, {false, false, 9}, {false, true, 9}, {false, true, 10}},
      {{true, false, 10}, {true, false, 10}, {false, false, 10}, {true, true, 12}, {true, true, 13}},
      {{true, true, 9}, {true, true, 9}, {true, true, 9}},
  };
  for (const auto& steps : sequences) {
    qzd::stdBitCompressor mask;
    mask.reset();
    EXPECT_EQ(mask.size_bits(), 0);
    for (const Step& s : steps) EXPECT_EQ(s.add ? mask.add(s.present) : mask.remove(s.present), s.size);
  }
}

TEST_F(ColumnSections, MaskKindTwoRecordsPresenceInTheRasterHandle) {
  const int32_t codes[] = {10};
  aggr_t layout(1, codes);
  // Blob kind 3 (a raster kind), mask kind 2, bits 1 0, rows 1 0 1, then two 8-bit values.
  const std::vector<uint8_t> page = payload(3, 0, fields("3:8 2:8 1:1 0:1 1:1 0:1 1:1 40:8 50:8"));
  auto back = read_page(layout, page);
  const int32_t mask_sizes[] = {0, -1, 0};
  const int32_t sizes[] = {40, 0, 50};
  for (int i = 0; i < 3; ++i) {
    const auto* h = back->rows[i].slot<qzd::raster_handle_t>(0);
    EXPECT_EQ(h->mask_size, mask_sizes[i]) << i;
    EXPECT_EQ(h->size, sizes[i]) << i;
    EXPECT_EQ(back->rows[i].count, 1) << i;  // the filled count is left alone
  }
  EXPECT_EQ(back->coders[0]->kind(), 3);

  // All absent under kind 2: no value section; the next section starts right after.
  const int32_t two[] = {10, 10};
  aggr_t layout2(2, two);
  auto none = read_page(layout2, payload(2, 0, fields("3:8 2:8 1:1 1:1 3:8 1:8 0:1 7:8 9:8")));
  EXPECT_EQ(none->rows[0].slot<qzd::raster_handle_t>(0)->mask_size, -1);
  EXPECT_EQ(none->rows[1].slot<qzd::raster_handle_t>(0)->mask_size, -1);
  const uint32_t second = layout2.slot_offset(1);
  EXPECT_EQ(none->rows[0].slot<qzd::raster_handle_t>(second)->size, 7);
  EXPECT_EQ(none->rows[1].slot<qzd::raster_handle_t>(second)->size, 9);

  // Written: a handle with a mask size of at least 1 counts as present.
  row_set_t rows(layout);
  for (int32_t m : {1, 0, 5}) {
    page_row_t& r = rows.add();
    r.slot<qzd::raster_handle_t>(0)->mask_size = m;
    r.slot<qzd::raster_handle_t>(0)->size = 60 + m;
  }
  auto* coder = static_cast<coder_test::test_coder_t*>(back->coders[0].get());
  qzd::coder_context_t context{.entries = const_cast<page_row_t**>(rows.rows().data()),
                               .entry_count = 3,
                               .level = 0,
                               .layout = &layout};
  coder->set_context(&context);
  coder->recompute_size();
  std::vector<uint8_t> out(64);
  qzd::bit_writer_t w(out.data(), out.size());
  coder->encode(w);
  out.resize(static_cast<size_t>(w.finish()));
  EXPECT_EQ(out, fields("2:8 1:1 0:1 1:1 0:1 1:1 61:8 65:8"));
}

TEST_F(ColumnSections, BadMaskKindsAreRefused) {
  const int32_t ints[] = {3};
  aggr_t layout(1, ints);
  struct Case {
    const char* stream;
    const char* error;
  };
  const Case cases[] = {
      {"1:8 0:8 0:1", "bad mask kind"},
      {"1:8 3:8 0:1", "bad mask kind"},
      {"1:8 0x81:8 0x01:8", "bad mask kind"},
      {"1:8 2:8 0:1", "bad mask kind"},  // kind 2 writes a raster handle: raster columns only
      {"1:8 1:8 0:1 5:8 6:8", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(raised([&] { read_page(layout, payload(2, 0, fields(c.stream))); }), c.error) << c.stream;
}

TEST_F(ColumnSections, ChildPageColumnMustNameEveryChild) {
  const int32_t codes[] = {3};
  aggr_t layout(1, codes);
  const char* column0 = "1:8 1:8 0:1 5:8 ";
  struct Case {
    std::string child;
    const char* error;
  };
  const Case cases[] = {
      {"4:8 1:8 0:1 1:8 2:8", ""},
      {"4:8 1:8 1:1 1:1", "bad child page mask"},
      {"4:8 1:8 1:1 0:1 1:1 0:1 1:8", "bad child page mask"},
      {"2:8 1:8 0:1 1:8 2:8", ""},
  };
  for (const Case& c : cases) {
    const std::string text = column0 + c.child;
    EXPECT_EQ(raised([&] { read_page(layout, payload(2, 1, fields(text.c_str()))); }), c.error) << c.child;
  }
}

// --- coder kinds ---------------------------------------------------------------------------

TEST_F(ColumnSections, KindsOutsideTheTableOrForeignToTheColumnAreRefused) {
  const int32_t codes[] = {3, 9, 10, 6};
  aggr_t layout(4, codes);
  // Column sections of a page of one entry; column 3 (double) carries no values here.
  struct Case {
    const char* stream;
    int level;
    const char* error;
  };
  const Case cases[] = {
      {"2:8 1:8 0:1 1:8  1:8 1:8 0:1 2:8  3:8 1:8 0:1 3:8  2:8 1:8 0:1", 0, ""},
      {"0:8", 0, "bad compressor kind"},
      {"4:8", 0, "bad compressor kind"},
      {"0xC8:8 1:8", 0, "bad compressor kind"},
      {"0xFF:8 0xFF:8 0xFF:8 0xFF:8 0x0F:8", 0, "bad compressor kind"},
      {"2:8 1:8 0:1 1:8  3:8", 0, "bad compressor kind"},              // raster kind on a blob column
      {"2:8 1:8 0:1 1:8  1:8 1:8 0:1 2:8  1:8", 0, "bad compressor kind"},  // blob kind on a raster column
      {"2:8 1:8 0:1 1:8  1:8 1:8 0:1 2:8  3:8 1:8 0:1 3:8  3:8", 0, "bad compressor kind"},
      // The child-page column takes only child-page kinds (int 2 and 4).
      {"2:8 1:8 0:1 1:8  1:8 1:8 0:1 2:8  3:8 1:8 0:1 3:8  2:8 1:8 0:1  1:8", 1, "bad compressor kind"},
      {"2:8 1:8 0:1 1:8  1:8 1:8 0:1 2:8  3:8 1:8 0:1 3:8  2:8 1:8 0:1  3:8", 1, "bad compressor kind"},
      {"2:8 1:8 0:1 1:8  1:8 1:8 0:1 2:8  3:8 1:8 0:1 3:8  2:8 1:8 0:1  2:8 1:8 0:1 7:8 8:8", 1, ""},
      // A stream that ends inside a section.
      {"2:8 1:8 0:1 1:8  1:8", 0, "bit stream: read past end"},
  };
  for (const Case& c : cases) {
    // Internal pages need two entries (the first holds no key).
    const uint32_t count = c.level > 0 ? 2 : 1;
    EXPECT_EQ(raised([&] { read_page(layout, payload(count, c.level, fields(c.stream))); }), c.error) << c.stream;
  }
}

TEST_F(ColumnSections, ColumnsOfUnknownTypeCannotBeRead) {
  const int32_t codes[] = {3, 42};
  aggr_t layout(2, codes);
  EXPECT_EQ(raised([&] { read_page(layout, payload(1, 0, fields("1:8 1:8 0:1 1:8 1:8 1:8 0:1"))); }),
            "no compressor for column");
}

TEST_F(ColumnSections, ReadingAnotherKindRebuildsTheCoderInPlace) {
  const int32_t codes[] = {3, 3};
  aggr_t layout(2, codes);
  qzd::coder_context_t context{.entry_count = 0, .level = 0, .layout = &layout};
  qzd::column_coders_t coders = layout.make_compressors(&context);
  qzd::stdACompressor* before = coders[1].get();
  ASSERT_EQ(before->kind(), 3);  // int64 default of storage mode 2

  row_set_t rows(layout);
  rows.add();
  rows.add();
  context.entries = const_cast<page_row_t**>(rows.rows().data());
  context.entry_count = 2;
  auto read = [&](const char* text) {
    const std::vector<uint8_t> bytes = fields(text);
    qzd::read_page_columns(coders, 2, bytes.data(), bytes.data() + bytes.size());
  };
  const int made = coder_test::g_constructions;
  read("3:8 1:8 0:1 1:8 2:8  2:8 1:8 0:1 3:8 4:8");
  EXPECT_EQ(coder_test::g_constructions, made + 1);  // column 1 only
  auto* after = static_cast<qzd::stdCompressor*>(coders[1].get());
  EXPECT_EQ(after->kind(), 2);
  EXPECT_EQ(static_cast<void*>(after), static_cast<void*>(before));  // the same memory
  EXPECT_EQ(after->column(), 1);
  EXPECT_EQ(after->context(), &context);
  EXPECT_EQ(after->mask()->kind(), 1);
  EXPECT_EQ(*rows[0].slot<int64_t>(8), 3);
  EXPECT_EQ(*rows[1].slot<int64_t>(8), 4);

  read("3:8 1:8 0:1 5:8 6:8  2:8 1:8 0:1 7:8 8:8");
  EXPECT_EQ(coder_test::g_constructions, made + 1);  // same kinds: nothing rebuilt
  EXPECT_EQ(*rows[1].slot<int64_t>(0), 6);
  EXPECT_EQ(*rows[1].slot<int64_t>(8), 8);

  // A morph to a kind the column cannot take leaves the coder as it was.
  EXPECT_EQ(raised([&] { qzd::morph(coders[1], 9); }), "bad compressor kind");
  EXPECT_EQ(coders[1]->kind(), 2);
}

TEST_F(ColumnSections, LayoutsMakeTheirDefaultKinds) {
  // Stored codes 3, 6, 7, 8, 9, 10, 11, 12 (plus the child-page column) in modes 1, 2, 3.
  const int32_t codes[] = {1, 5, 7, 8, 9, 10, 11, 12};
  struct Expect {
    coder_family family;
    int32_t kind[3];
  };
  const Expect expected[] = {
      {coder_family::kInt64, {2, 3, 3}},  {coder_family::kDouble, {1, 2, 2}}, {coder_family::kString, {1, 1, 3}},
      {coder_family::kShape, {1, 2, 2}},  {coder_family::kBlob, {1, 1, 1}},   {coder_family::kBlob, {3, 3, 3}},
      {coder_family::kRect, {1, 2, 2}},   {coder_family::kBlob, {1, 1, 1}},   {coder_family::kInt, {2, 4, 4}},
  };
  for (int mode = 1; mode <= 3; ++mode) {
    aggr_t layout(8, codes);
    layout.set_storage_mode(mode);
    qzd::coder_context_t context{.layout = &layout};
    qzd::column_coders_t coders = layout.make_compressors(&context);
    ASSERT_EQ(coders.size(), 9);
    for (int i = 0; i < 9; ++i) {
      ASSERT_TRUE(coders[i]) << i;
      EXPECT_EQ(coders[i].family(), expected[i].family) << mode << " " << i;
      EXPECT_EQ(coders[i]->kind(), expected[i].kind[mode - 1]) << mode << " " << i;
      EXPECT_EQ(static_cast<qzd::stdCompressor*>(coders[i].get())->column(), i);
      EXPECT_EQ(static_cast<qzd::stdCompressor*>(coders[i].get())->context(), &context);
    }
    aggr_t::free_compressors(coders);
    EXPECT_TRUE(coders.empty());
  }
  // Storage mode 1 without columns keeps the child-page coder at int kind 1.
  aggr_t empty(0, nullptr);
  empty.set_storage_mode(1);
  qzd::coder_context_t context{.layout = &empty};
  qzd::column_coders_t coders = empty.make_compressors(&context);
  ASSERT_EQ(coders.size(), 1);
  EXPECT_EQ(coders.child()->kind(), 1);
}

TEST(ColumnCoderFactory, TablesHoldEveryFamilysKinds) {
  const coder_family families[] = {coder_family::kInt,    coder_family::kInt64, coder_family::kDouble,
                                   coder_family::kFloat,  coder_family::kString, coder_family::kBlob,
                                   coder_family::kRect,   coder_family::kShape};
  const int32_t kinds[] = {4, 3, 2, 1, 3, 3, 2, 3};
  for (int f = 0; f < 8; ++f) EXPECT_EQ(qzd::coder_family_table(families[f]).kinds, kinds[f]) << f;
  // Only the int family's kinds 2 and 4 serve child pages.
  const auto& ints = qzd::coder_family_table(coder_family::kInt);
  EXPECT_FALSE(ints.table[0].child_pages);
  EXPECT_TRUE(ints.table[1].child_pages);
  EXPECT_FALSE(ints.table[2].child_pages);
  EXPECT_TRUE(ints.table[3].child_pages);
  qzd::install_column_coders();
  EXPECT_NE(qzd::column_coder_factory(), nullptr);
  qzd::set_column_coder_factory(nullptr);
}

TEST_F(ColumnSections, WithoutAFactoryLayoutsHaveNoCoders) {
  qzd::set_column_coder_factory(nullptr);
  const int32_t codes[] = {3};
  aggr_t layout(1, codes);
  qzd::coder_context_t context{.layout = &layout};
  qzd::column_coders_t coders = layout.make_compressors(&context);
  ASSERT_EQ(coders.size(), 2);
  EXPECT_FALSE(coders[0]);
  EXPECT_FALSE(coders.child());
  EXPECT_EQ(raised([&] { qzd::bit_reader_t r(nullptr, 0); qzd::read_column(coders[0], r); }), "no compressor for column");
}

}  // namespace
