// test-label: tree
// Blob and raster column coders: golden sections, values around the inline limit written
// into a storage's data pages and read back, raster records, neighbour placement of
// values inserted out of order, damaged sections, and pages whose chains come from the
// independent test-side writer.
#include "db/codecs/blob_compressors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/tree/blob_stream.h"
#include "db/base/engine_heap.h"
#include "db/file/storage.h"
#include "tests/db/codecs/column_round_trip.h"
#include "tests/support/column_sections.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/container_writer.h"
#include "tests/support/value_chains.h"

namespace {

using Bytes = std::vector<uint8_t>;
using coder_round_trip::fields;
using coder_round_trip::raised;
using page_test::context_for;
using page_test::row_set_t;
using page_test::section_t;
using qzd::aggr_t;
using qzd::blob_handle_t;
using qzd::coder_family;
using qzd::page_row_t;
using qzd::raster_handle_t;
using qzd::storage;

const int32_t kBlobCode[] = {9};
const int32_t kRasterCode[] = {10};

Bytes pattern(size_t n, uint32_t seed) { return storage_test::random_bytes(n, seed); }

blob_handle_t& blob(const aggr_t& layout, const page_row_t& row) {
  return *row.slot<blob_handle_t>(layout.slot_offset(0));
}
raster_handle_t& raster(const aggr_t& layout, const page_row_t& row) {
  return *row.slot<raster_handle_t>(layout.slot_offset(0));
}

section_t write_column(const aggr_t& layout, row_set_t& rows, int32_t kind, storage* store, int32_t page_size = 8192) {
  return page_test::write_column(coder_family::kBlob, layout, rows, kind, store, page_size, 1 << 20);
}

// Reads a section into `count` fresh rows; the coder starts as the layout's default kind.
std::unique_ptr<row_set_t> read_column(const aggr_t& layout, const Bytes& bytes, size_t count, storage* store,
                                       int32_t page_size = 8192, int32_t* kind = nullptr) {
  auto rows = std::make_unique<row_set_t>(layout);
  for (size_t i = 0; i < count; ++i) rows->add();
  qzd::coder_context_t context = context_for(layout, *rows, store, page_size);
  qzd::column_coder_t coder;
  EXPECT_TRUE(coder.create(coder_family::kBlob, layout.column_type(0) == 10 ? 3 : 1, &context, 0));
  qzd::bit_reader_t r(bytes.data(), bytes.size());
  qzd::read_column(coder, r);
  if (kind) *kind = coder->kind();
  return rows;
}

// A value's bytes read whole.
Bytes read_value(storage* store, const blob_handle_t& h) {
  uint8_t* bytes = nullptr;
  int32_t n = 0;
  h.read_all(store, nullptr, &bytes, &n, nullptr);
  Bytes out(bytes, bytes + n);
  qzd::engine_free(bytes);
  return out;
}

class BlobCoderTest : public coder_round_trip::CoderTest {
 protected:
  // A new writable storage file of that page size.
  storage& new_store(int32_t page_size = 8192) {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(dir_.wfile("s" + std::to_string(stores_.size()) + ".db").c_str());
    p.page_size = page_size;
    p.create = true;
    stores_.push_back(std::make_unique<storage>(nullptr, p));
    return *stores_.back();
  }

  storage_test::temp_dir_t dir_;
  std::vector<std::unique_ptr<storage>> stores_;
};

// --- golden sections ---------------------------------------------------------------------

TEST_F(BlobCoderTest, GoldenBlobSection) {
  // An inline value, a value over two pages, and one continuing in the previous value's
  // last page and ending there (both page bits 1).
  aggr_t layout(1, kBlobCode);
  row_set_t rows(layout);
  const uint8_t abc[] = {'a', 'b', 'c'};
  blob(layout, rows.add()).assign_bytes(abc, 3, nullptr, false);
  blob_handle_t& two_pages = blob(layout, rows.add());
  two_pages.first_page = 7, two_pages.last_page = 8, two_pages.start_offset = 100, two_pages.size = 10000;
  two_pages.in_pages = 1;
  blob_handle_t& follows = blob(layout, rows.add());
  follows.first_page = 8, follows.last_page = 8, follows.start_offset = 1924, follows.size = 4000;
  follows.in_pages = 1;

  const section_t s = write_column(layout, rows, 1, nullptr);
  const Bytes expected = fields(
      "1:8 1:8 0:1 "                       // kind 1; mask kind 1, every row present
      "0:1 1:1 14:6 3:32 "                 // size: base 3, width 14
      "0:1 1:1 11:6 100:32 "               // start offset: base 100, width 11
      "0:1 1:1 0:6 7:32 "                  // first page: only 7 is stored
      "0:1 1:1 0:6 8:32 "                  // last page: only 8 is stored
      "0:14 97:8 98:8 99:8 "               // "abc" inline
      "9997:14 0:11 0:1 0:1 "              // start 100, first page 7, last page 8
      "3997:14 1824:11 1:1 1:1");          // start 1924, both pages from before
  EXPECT_EQ(s.bytes, expected);
  EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));

  auto back = read_column(layout, s.bytes, 3, nullptr);
  const blob_handle_t& a = blob(layout, (*back)[0]);
  EXPECT_EQ(a.size, 3);
  EXPECT_EQ(a.in_pages, 0);
  EXPECT_EQ(a.owned, 0);
  EXPECT_EQ(std::memcmp(a.data, abc, 3), 0);
  const blob_handle_t& b = blob(layout, (*back)[1]);
  EXPECT_EQ(b.in_pages, 1);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.first_page, 7);
  EXPECT_EQ(b.last_page, 8);
  EXPECT_EQ(b.end_offset, 1924);  // (100 + 10000) mod 8176
  const blob_handle_t& c = blob(layout, (*back)[2]);
  EXPECT_EQ(c.first_page, 8);
  EXPECT_EQ(c.last_page, 8);
  EXPECT_EQ(c.start_offset, 1924);
  EXPECT_EQ(c.end_offset, 5924);
}

TEST_F(BlobCoderTest, GoldenRasterSection) {
  // Kind 3: one value with mask bytes, one without; the second value's w5 is not stored.
  aggr_t layout(1, kRasterCode);
  row_set_t rows(layout);
  uint8_t bytes[] = {1, 2, 3, 0xA0, 0xA1, 4, 5};
  const int32_t words[8] = {4, 4, 3, 8, 0, 1, 2, 0};
  raster_handle_t& m = raster(layout, rows.add());
  m.data = bytes, m.mask = bytes + 3, m.size = 5, m.sample_size = 3, m.mask_size = 2;
  std::memcpy(m.words, words, sizeof words);
  raster_handle_t& n = raster(layout, rows.add());
  n.data = bytes + 5, n.size = 2, n.sample_size = 2, n.mask_size = 0;
  std::memcpy(n.words, words, sizeof words);
  n.words[5] = 9;

  const section_t s = write_column(layout, rows, 3, nullptr);
  const char* unused = "0:1 1:1 0:6 2147483647:32 ";  // a coder that counted nothing
  const std::string text = std::string(
                               "3:8 1:8 0:1 "        // kind 3; every row present
                               "2:8 1:1 0:1 1:1 0:1 "  // mask presence: kind 2; bits 1 (mask), 0 (none)
                               "1:8 "                // colour model w5 of the first value
                               "0:1 1:1 2:6 2:32 "   // total: base 2, width 2
                               "0:1 1:1 1:6 2:32 "   // sample stream: base 2, width 1
                               "0:1 1:1 0:6 4:32 0:1 1:1 0:6 4:32 0:1 1:1 0:6 3:32 0:1 1:1 0:6 8:32 "  // w0-w3
                               "0:1 1:1 0:6 0:32 0:1 1:1 0:6 2:32 0:1 1:1 0:6 0:32 ") +  // w4, w6, w7
                           unused + unused + unused +  // start offset, first page, last page
                           "3:2 1:1 1:8 2:8 3:8 160:8 161:8 "  // total 5, samples 3, then 5 bytes
                           "0:2 0:1 4:8 5:8";                   // total 2, samples 2, then 2 bytes
  EXPECT_EQ(s.bytes, fields(text.c_str()));
  EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));

  int32_t kind = 0;
  auto back = read_column(layout, s.bytes, 2, nullptr, 8192, &kind);
  EXPECT_EQ(kind, 3);
  const raster_handle_t& a = raster(layout, (*back)[0]);
  EXPECT_EQ(a.mask_size, 2);
  EXPECT_EQ(a.raw_mask_size, 0);
  EXPECT_EQ(a.mask, a.data + 3);
  EXPECT_EQ(std::memcmp(a.data, bytes, 5), 0);
  const raster_handle_t& b = raster(layout, (*back)[1]);
  EXPECT_EQ(b.mask_size, 0);
  for (const raster_handle_t* h : {&a, &b}) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(h->words[k], words[k]) << k;  // w5 = 1 for both
  }
}

// --- values around the inline limit ------------------------------------------------------

TEST_F(BlobCoderTest, ValuesAroundTheInlineLimitRoundTrip) {
  struct Case {
    int32_t page_size;
    std::vector<int64_t> sizes;  // -1: null
  };
  // T = 3072 and P = 8176 for 8192-byte pages; T = 1536 and P = 4080 for 4096.
  const Case cases[] = {
      {8192, {100, 3071, 3072, 3073, 10000, -1, 0, 8176, 16352, 5000, 5000, -1}},
      {4096, {1535, 1536, 1537, -1, 4080, 9000, 1537}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_size);
    const int32_t limit = (c.page_size >> 3) * 3;
    storage& store = new_store(c.page_size);
    aggr_t layout(1, kBlobCode);
    row_set_t rows(layout);
    std::vector<Bytes> values;
    for (int64_t n : c.sizes) {
      page_row_t& row = rows.add();
      values.push_back(n < 0 ? Bytes() : pattern(static_cast<size_t>(n), static_cast<uint32_t>(n)));
      if (n < 0)
        row.set_count(0);
      else
        blob(layout, row).assign_bytes(values.back().data(), static_cast<int32_t>(n), nullptr, false);
    }
    const section_t s = write_column(layout, rows, 1, &store, c.page_size);
    EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));
    // Writing again places nothing more and writes the same bytes.
    const uint32_t pages = store.free_list_count();
    EXPECT_EQ(write_column(layout, rows, 1, &store, c.page_size).bytes, s.bytes);
    EXPECT_EQ(store.free_list_count(), pages);

    auto back = read_column(layout, s.bytes, c.sizes.size(), &store, c.page_size);
    qzd::schema_base_t schema(&store);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      SCOPED_TRACE(c.sizes[i]);
      const page_row_t& row = (*back)[i];
      EXPECT_EQ(row.count, c.sizes[i] < 0 ? 0 : 1);
      if (c.sizes[i] < 0) continue;
      const blob_handle_t& h = blob(layout, row);
      EXPECT_EQ(h.in_pages, c.sizes[i] > limit ? 1 : 0);
      EXPECT_EQ(read_value(&store, h), values[i]);
      // Streamed in the blob stream's pieces.
      auto io = h.open_stream(&schema, nullptr);
      Bytes streamed(values[i].size());
      size_t at = 0;
      int32_t n = 0;
      while (io->read_chunk(streamed.data() + at, qzd::blobio_t::kPieceSize, &n)) at += static_cast<size_t>(n);
      EXPECT_EQ(at, values[i].size());
      EXPECT_EQ(streamed, values[i]);
    }
  }
}

TEST_F(BlobCoderTest, PagedNeighboursShareAPageUnlessOneEndsAtItsEnd) {
  storage& store = new_store();
  aggr_t layout(1, kBlobCode);
  row_set_t rows(layout);
  const std::vector<size_t> sizes = {5000, 5000, 8176 - 1824, 4000};
  std::vector<Bytes> values;
  for (size_t n : sizes) {
    values.push_back(pattern(n, static_cast<uint32_t>(n) + 1));
    blob(layout, rows.add()).assign_bytes(values.back().data(), static_cast<int32_t>(n), nullptr, false);
  }
  const section_t s = write_column(layout, rows, 1, &store);
  auto back = read_column(layout, s.bytes, sizes.size(), &store);
  const blob_handle_t& v0 = blob(layout, (*back)[0]);
  const blob_handle_t& v1 = blob(layout, (*back)[1]);
  const blob_handle_t& v2 = blob(layout, (*back)[2]);
  const blob_handle_t& v3 = blob(layout, (*back)[3]);
  // The second starts where the first ended, in the same page.
  EXPECT_EQ(v1.first_page, v0.last_page);
  EXPECT_EQ(v1.start_offset, v0.end_offset);
  // The third ends exactly at the end of its page (end offset 0) ...
  EXPECT_EQ(v2.first_page, v1.last_page);
  EXPECT_EQ(v2.end_offset, 0);
  EXPECT_EQ(v2.last_page, v2.first_page);
  // ... so the fourth begins a page of its own.
  EXPECT_NE(v3.first_page, v2.last_page);
  EXPECT_EQ(v3.start_offset, 0);
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(read_value(&store, blob(layout, (*back)[i])), values[i]) << i;
  // Page bits: v1 and v2 take their first page from the previous value (bit 1); only v0's
  // and v3's first pages and v0's and v1's last pages are coded.
  EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));
}

TEST_F(BlobCoderTest, NeighbourPlacement) {
  // Rows 0..2; first the values of `before` are placed (0: null), then the values of
  // `after` replace the nulls and the column is measured again.
  struct Case {
    const char* name;
    int32_t before[3];
    int32_t after[3];
    void (*check)(const blob_handle_t (&h)[3]);
  };
  const Case cases[] = {
      {"between, in the room left in the shared page", {5000, 0, 5000}, {5000, 3100, 5000},
       [](const blob_handle_t (&h)[3]) {
         EXPECT_EQ(h[1].first_page, h[0].last_page);
         EXPECT_EQ(h[1].last_page, h[0].last_page);
         EXPECT_EQ(h[1].start_offset, 5000);
         // The third moved to a copy of the page it shared.
         EXPECT_NE(h[2].first_page, h[0].last_page);
       }},
      {"between, ending in the copy of the shared page", {5000, 0, 5000}, {5000, 3500, 5000},
       [](const blob_handle_t (&h)[3]) {
         EXPECT_EQ(h[1].first_page, h[0].last_page);
         EXPECT_EQ(h[1].last_page, h[2].first_page);
         EXPECT_EQ(h[1].end_offset, 3500 - 3176);
         EXPECT_EQ(h[2].start_offset, 5000);
       }},
      {"before a value that starts its page", {0, 0, 5000}, {6000, 0, 5000},
       [](const blob_handle_t (&h)[3]) {
         // Nothing goes in front of it: the value takes new pages of its own.
         EXPECT_NE(h[0].last_page, h[2].first_page);
         EXPECT_EQ(h[0].start_offset, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage& store = new_store();
    aggr_t layout(1, kBlobCode);
    row_set_t rows(layout);
    std::vector<Bytes> values(3);
    for (int i = 0; i < 3; ++i) rows.add().set_count(0);
    auto give = [&](const int32_t (&sizes)[3], uint32_t seed) {
      for (int i = 0; i < 3; ++i) {
        if (sizes[i] == 0 || !values[i].empty()) continue;
        values[i] = pattern(static_cast<size_t>(sizes[i]), seed + static_cast<uint32_t>(i));
        rows[i].set_count(1);
        blob(layout, rows[i]).assign_bytes(values[i].data(), sizes[i], nullptr, false);
      }
      write_column(layout, rows, 1, &store);
    };
    give(c.before, 10);
    give(c.after, 20);
    blob_handle_t h[3];
    for (int i = 0; i < 3; ++i) {
      h[i] = blob(layout, rows[i]);
      h[i].owned = 0;
      h[i].data = nullptr;
      if (!values[i].empty()) {
        EXPECT_EQ(read_value(&store, h[i]), values[i]) << i;
      }
    }
    if (c.check) c.check(h);
  }

  // Before a value that does not start its page: the new value ends where it starts,
  // inside its first page when it fits there, else also in a new page in front.
  for (const int32_t size : {4000, 6000}) {
    SCOPED_TRACE(size);
    storage& store = new_store();
    aggr_t layout(1, kBlobCode);
    row_set_t rows(layout);
    const Bytes a = pattern(5000, 1), b = pattern(5000, 2), c = pattern(static_cast<size_t>(size), 3);
    rows.add().set_count(0);
    blob(layout, rows.add()).assign_bytes(a.data(), 5000, nullptr, false);
    blob(layout, rows.add()).assign_bytes(b.data(), 5000, nullptr, false);
    write_column(layout, rows, 1, &store);
    rows[1].set_count(0);  // the first value is gone; its room stays
    rows[0].set_count(1);
    blob(layout, rows[0]).assign_bytes(c.data(), size, nullptr, false);
    write_column(layout, rows, 1, &store);
    blob_handle_t placed = blob(layout, rows[0]);
    blob_handle_t next = blob(layout, rows[2]);
    EXPECT_EQ(placed.start_offset, (5000 - size + 8176) % 8176);
    EXPECT_EQ(placed.last_page, next.first_page);
    EXPECT_EQ(placed.end_offset, next.start_offset);
    EXPECT_EQ(placed.first_page == next.first_page, size <= 5000);
    placed.data = next.data = nullptr;
    placed.owned = next.owned = 0;
    EXPECT_EQ(read_value(&store, placed), c);
    EXPECT_EQ(read_value(&store, next), b);
  }
}

TEST_F(BlobCoderTest, ValuesInsertedBetweenNeighboursKeepEveryValueIntact) {
  // Rows receive values, and lose them, in a random order; after each change the column
  // is measured again (placing a new value after, before or between values already in
  // pages, cloning a shared page when needed) and every value must still read back,
  // before and after a round trip through the section.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    storage& store = new_store();
    aggr_t layout(1, kBlobCode);
    row_set_t rows(layout);
    const size_t n = 9;
    std::vector<Bytes> values(n);
    for (size_t i = 0; i < n; ++i) rows.add().set_count(0);
    for (size_t step = 0; step < 4 * n; ++step) {
      const size_t i = rng() % n;
      page_row_t& row = rows[i];
      if (!values[i].empty()) {
        if (rng() % 3 == 0) {
          row.set_count(0);
          values[i].clear();
        }
        continue;
      }
      const size_t size = 3073 + rng() % 14000;
      values[i] = pattern(size, seed * 100 + static_cast<uint32_t>(step));
      row.set_count(1);
      blob(layout, row).assign_bytes(values[i].data(), static_cast<int32_t>(size), nullptr, false);
      write_column(layout, rows, 1, &store);
      for (size_t k = 0; k < n; ++k) {
        if (values[k].empty()) continue;
        blob_handle_t paged = blob(layout, rows[k]);
        paged.data = nullptr;
        ASSERT_EQ(read_value(&store, paged), values[k]) << "step " << step << " row " << k;
      }
    }
    const section_t s = write_column(layout, rows, 1, &store);
    EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));
    auto back = read_column(layout, s.bytes, n, &store);
    for (size_t k = 0; k < n; ++k)
      if (!values[k].empty()) {
        EXPECT_EQ(read_value(&store, blob(layout, (*back)[k])), values[k]) << k;
      }
  }
}

TEST_F(BlobCoderTest, PlacingNeedsAWritableStorage) {
  aggr_t layout(1, kBlobCode);
  row_set_t rows(layout);
  const Bytes big = pattern(4000, 1);
  blob(layout, rows.add()).assign_bytes(big.data(), 4000, nullptr, false);
  EXPECT_EQ(raised([&] { write_column(layout, rows, 1, nullptr); }), "blob: no storage for data pages");

  // A file opened read-only refuses new pages.
  testsupport::ContainerWriter w(8192);
  w.finish();
  storage_test::write_bytes(dir_.file("ro.db"), w.plain_file());
  qzd::storage_params_t p;
  p.path = sunvex::str_t(dir_.wfile("ro.db").c_str());
  storage read_only(nullptr, p);
  EXPECT_EQ(raised([&] { write_column(layout, rows, 1, &read_only); }), "this file is read only");
}

// --- rasters -----------------------------------------------------------------------------

TEST_F(BlobCoderTest, RasterKindsRoundTripTheirRecords) {
  struct Value {
    size_t samples, mask;  // mask 0: no mask bytes; samples SIZE_MAX: null
    int32_t w5;
  };
  const Value values[] = {{100, 10, 7}, {SIZE_MAX, 0, 0}, {5000, 0, 9}, {3000, 500, 7}, {20000, 4000, 1}, {0, 0, 7}};
  for (int32_t kind : {2, 3}) {
    SCOPED_TRACE(kind);
    storage& store = new_store();
    aggr_t layout(1, kRasterCode);
    row_set_t rows(layout);
    std::vector<Bytes> bytes;
    for (const Value& v : values) {
      page_row_t& row = rows.add();
      if (v.samples == SIZE_MAX) {
        row.set_count(0);
        bytes.emplace_back();
        continue;
      }
      bytes.push_back(pattern(v.samples + v.mask, static_cast<uint32_t>(v.samples)));
      raster_handle_t& h = raster(layout, row);
      h.data = bytes.back().data();
      h.mask = h.data + v.samples;
      h.sample_size = static_cast<int32_t>(v.samples);
      h.mask_size = static_cast<int32_t>(v.mask);
      h.size = static_cast<int32_t>(v.samples + v.mask);
      for (int k = 0; k < 8; ++k) h.words[k] = 1000 * k + static_cast<int32_t>(v.samples % 97);
      h.words[5] = v.w5;
    }
    const section_t s = write_column(layout, rows, kind, &store);
    EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));
    int32_t read_kind = 0;
    auto back = read_column(layout, s.bytes, std::size(values), &store, 8192, &read_kind);
    EXPECT_EQ(read_kind, kind);
    for (size_t i = 0; i < std::size(values); ++i) {
      SCOPED_TRACE(i);
      const Value& v = values[i];
      EXPECT_EQ((*back)[i].count, v.samples == SIZE_MAX ? 0 : 1);
      if (v.samples == SIZE_MAX) continue;
      const raster_handle_t& h = raster(layout, (*back)[i]);
      EXPECT_EQ(h.in_pages, v.samples + v.mask > 3072 ? 1 : 0);
      EXPECT_EQ(h.mask_size, static_cast<int32_t>(v.mask));
      // Kind 2 reads colour model 1; kind 3 the first value's w5 for every value.
      EXPECT_EQ(h.words[5], kind == 2 ? 1 : 7);
      qzd::raster_record_t record;
      ASSERT_TRUE(h.decompress(&store, nullptr, record));
      for (int k = 0; k < 8; ++k)
        if (k != 5) { EXPECT_EQ(record.words[k], 1000 * k + static_cast<int32_t>(v.samples % 97)); }
      EXPECT_EQ(Bytes(record.samples.data(), record.samples.data() + record.samples.size()),
                Bytes(bytes[i].begin(), bytes[i].begin() + static_cast<ptrdiff_t>(v.samples)));
      if (v.mask == 0) {
        EXPECT_TRUE(record.mask.empty());
      } else {
        ASSERT_EQ(record.mask.size(), v.mask + 16);
        EXPECT_EQ(0, std::memcmp(record.mask.data(), bytes[i].data() + v.samples, v.mask));
      }
    }
  }
}

TEST_F(BlobCoderTest, RasterWithARawMaskIsRefused) {
  aggr_t layout(1, kRasterCode);
  row_set_t rows(layout);
  qzd::raster_record_t record;
  record.samples = sunvex::blob_t(pattern(20, 1).data(), 20);
  record.mask = sunvex::blob_t(pattern(4, 2).data(), 4);
  raster(layout, rows.add()).set_from_record(record);
  EXPECT_EQ(raised([&] { write_column(layout, rows, 3, nullptr); }), "raster: mask not coded");
}

// --- damaged sections --------------------------------------------------------------------

TEST_F(BlobCoderTest, DamagedSectionsAreRefused) {
  const char* kHeader = "0:1 1:1 0:6 ";
  struct Case {
    const char* name;
    bool raster;
    std::string bits;
    const char* error;
  };
  const std::string h = kHeader;
  const std::string empty = h + "0:32 ";
  const Case cases[] = {
      {"negative size", false, "1:8 1:8 0:1 " + h + "-5:32 " + empty + empty + empty, "blob: corrupt value"},
      {"start offset beyond the payload", false,
       "1:8 1:8 0:1 " + h + "5000:32 " + h + "8176:32 " + h + "3:32 " + empty + "0:1 1:1", "blob: corrupt value"},
      {"first page from no previous value", false,
       "1:8 1:8 0:1 " + h + "5000:32 " + h + "10:32 " + empty + empty + "1:1 1:1", "blob: corrupt value"},
      {"page 0", false, "1:8 1:8 0:1 " + h + "5000:32 " + h + "10:32 " + h + "0:32 " + empty + "0:1 1:1",
       "blob: corrupt value"},
      {"inline bytes missing", false, "1:8 1:8 0:1 " + h + "3000:32 " + empty + empty + empty + "7:8",
       "blob: corrupt value"},
      {"raster samples beyond the total", true,
       "3:8 1:8 0:1 2:8 0:1 1:8 " + h + "10:32 " + h + "11:32 " + empty + empty + empty + empty + empty + empty +
           empty + empty + empty + empty,
       "blob: corrupt value"},
      {"raster mask presence of kind 1", true, "3:8 1:8 0:1 1:8 0:1", "bad mask kind"},
      {"kind 2 mask on a blob column", false, "1:8 2:8 0:1", "bad mask kind"},
      {"raster kind on a blob column", false, "2:8 1:8 0:1", "bad compressor kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aggr_t layout(1, c.raster ? kRasterCode : kBlobCode);
    const Bytes bytes = fields(c.bits.c_str());
    EXPECT_EQ(raised([&] { read_column(layout, bytes, 1, nullptr); }), c.error);
  }
}

// --- chains from the independent writer ---------------------------------------------------

TEST_F(BlobCoderTest, PagesWhoseChainsTheTestWriterLaidOut) {
  const std::vector<int64_t> sizes = {3073, -1, 10000, 100, 8176, 20000, 3072};
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    testsupport::ContainerWriter w(8192);
    testsupport::ValueChainWriter chain(w);
    aggr_t layout(1, kBlobCode);
    row_set_t rows(layout);
    std::vector<Bytes> values;
    for (int64_t n : sizes) {
      page_row_t& row = rows.add();
      values.push_back(n < 0 ? Bytes() : pattern(static_cast<size_t>(n), 50 + static_cast<uint32_t>(n)));
      if (n < 0) {
        row.set_count(0);
        continue;
      }
      blob_handle_t& h = blob(layout, row);
      if (n <= 3072) {
        h.assign_bytes(values.back().data(), static_cast<int32_t>(n), nullptr, false);
        continue;
      }
      const testsupport::ChainPlace p = chain.add(values.back());
      h.first_page = static_cast<int32_t>(p.first_page);
      h.last_page = static_cast<int32_t>(p.last_page);
      h.start_offset = p.start_offset;
      h.end_offset = p.end_offset;
      h.size = static_cast<int32_t>(n);
      h.in_pages = 1;
    }
    chain.finish();
    // The tree page itself, in a page of its own.
    page_test::page_spec_t spec;
    spec.kinds = {1};
    const Bytes payload = page_test::compose_page(layout, rows.rows(), spec);
    const uint32_t tree_page = w.add_page(0, payload);
    w.finish();
    const std::string name = hashed ? "h.db" : "p.db";
    storage_test::write_bytes(dir_.file(name), hashed ? w.hashed_file() : w.plain_file());
    qzd::storage_params_t params;
    params.path = sunvex::str_t(dir_.wfile(name).c_str());
    storage store(nullptr, params);

    std::vector<uint8_t> image(8192);
    ASSERT_EQ(store.read_page(tree_page, image.data()), 0);
    const uint32_t used = qzd::read_host_header(image.data()).used;
    auto page = page_test::read_page(layout, std::span<const uint8_t>(image.data() + 16, used), {}, 8192, &store);
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(sizes[i]);
      EXPECT_EQ(page->rows[i].count, sizes[i] < 0 ? 0 : 1);
      if (sizes[i] >= 0) { EXPECT_EQ(read_value(&store, blob(layout, page->rows[i])), values[i]); }
    }
  }
}

}  // namespace
