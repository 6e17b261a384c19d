// test-label: codecs
// The writer's statistics of the blob and raster coders kept row by row: values appended,
// inserted between values and removed (their data pages freed unless a neighbour shares
// them), the stated size against the written section after every step, the split of a
// page's chain, the value-handle accessor, and raster pages read with a presence mask of
// kind 2 written again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/base/engine_heap.h"
#include "db/codecs/blob_compressors.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/tree/blob_stream.h"
#include "tests/db/codecs/column_round_trip.h"
#include "tests/db/codecs/live_column.h"
#include "tests/support/page_composer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using coder_round_trip::raised;
using page_test::row_set_t;
using qzd::aggr_t;
using qzd::blob_handle_t;
using qzd::coder_family;
using qzd::page_row_t;
using qzd::raster_handle_t;
using qzd::storage;
using qzd::value_head_t;

const int32_t kBlobCode[] = {9};
const int32_t kRasterCode[] = {10};

class BlobStatistics : public coder_round_trip::CoderTest {
 protected:

  storage& new_store() {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(dir_.wfile("s" + std::to_string(stores_.size()) + ".db").c_str());
    p.page_size = 8192;
    p.create = true;
    stores_.push_back(std::make_unique<storage>(nullptr, p));
    return *stores_.back();
  }
  // Pages of the storage in use (not on its free list).
  static uint32_t pages_in_use(const storage& s) {
    uint32_t n = 0;
    for (uint32_t p = 1; p < s.page_count(); ++p) n += s.is_page_free(p) ? 0 : 1;
    return n;
  }

  storage_test::temp_dir_t dir_;
  std::vector<std::unique_ptr<storage>> stores_;
};

// The bytes a row's value stands for: a blob's bytes, or a raster's sample stream then
// mask bytes.
Bytes value_bytes(storage& store, const aggr_t& layout, const page_row_t& row) {
  if (layout.column_type(0) == 9) {
    const blob_handle_t& h = *row.slot<blob_handle_t>(layout.slot_offset(0));
    uint8_t* bytes = nullptr;
    int32_t n = 0;
    h.read_all(&store, nullptr, &bytes, &n, nullptr);
    Bytes out(bytes, bytes + n);
    qzd::engine_free(bytes);
    return out;
  }
  const raster_handle_t& h = *row.slot<raster_handle_t>(layout.slot_offset(0));
  qzd::raster_record_t record;
  h.decompress(&store, nullptr, record);
  Bytes out(record.samples.data(), record.samples.data() + record.samples.size());
  if (h.mask_size > 0) out.insert(out.end(), record.mask.data(), record.mask.data() + h.mask_size);
  return out;
}

// One column of a page that a writer changes row by row.
class live_column_t final : public coder_round_trip::live_column_base_t {
 public:
  live_column_t(const aggr_t& layout, storage& store, int32_t kind, uint32_t seed)
      : live_column_base_t(layout, store, coder_family::kBlob, kind), rng_(seed) {}

  std::mt19937& rng() { return rng_; }
  qzd::baseBlobCompressor& coder() const { return static_cast<qzd::baseBlobCompressor&>(column_coder()); }

  // The stated size against the written section; every value read back from the section
  // and from its pages.
  void check(const std::string& what) {
    const int32_t stated = coder().total_size_bits();
    std::vector<size_t> written;
    Bytes page;
    ASSERT_EQ(raised([&] { page = page_test::write_page(context_, coders_, 1, &written); }), "") << what;
    ASSERT_EQ(static_cast<size_t>(stated), written[0]) << what;
    if (entries_.empty()) return;
    std::unique_ptr<page_test::decoded_page_t> back;
    ASSERT_EQ(raised([&] { back = page_test::read_page(layout_, page, {}, store_.page_size(), &store_); }), "") << what;
    ASSERT_EQ(back->rows.size(), entries_.size()) << what;
    for (size_t k = 0; k < entries_.size(); ++k) {
      const auto it = values_.find(entries_[k]);
      ASSERT_EQ(back->rows[k].count, it == values_.end() ? 0 : 1) << what << ", row " << k;
      if (it == values_.end()) continue;
      ASSERT_EQ(value_bytes(store_, layout_, back->rows[k]), it->second.bytes) << what << ", row " << k;
    }
  }

 private:
  struct stored_t {
    Bytes bytes;
  };

  void forget(const page_row_t& r) override { values_.erase(&r); }
  page_row_t& new_row() override {
    page_row_t& r = rows_.add();
    if (rng_() % 8 == 0) {
      r.set_count(0);
      return r;
    }
    // Inline values, values just above the limit, and values over several pages.
    const uint32_t pick = rng_() % 4;
    const size_t size = pick == 0 ? rng_() % 3073 : pick == 1 ? 3073 + rng_() % 200 : 3073 + rng_() % 30000;
    stored_t s;
    s.bytes = storage_test::random_bytes(size, rng_());
    keep_.push_back(std::make_unique<Bytes>(s.bytes));
    const Bytes& held = *keep_.back();
    if (layout_.column_type(0) == 9) {
      r.slot<blob_handle_t>(layout_.slot_offset(0))
          ->assign_bytes(held.data(), static_cast<int32_t>(held.size()), nullptr, false);
    } else {
      raster_handle_t& h = *r.slot<raster_handle_t>(layout_.slot_offset(0));
      const size_t mask = rng_() % 3 == 0 ? 0 : size / 5;
      h.data = const_cast<uint8_t*>(held.data());
      h.mask = h.data + (size - mask);
      h.size = static_cast<int32_t>(size);
      h.sample_size = static_cast<int32_t>(size - mask);
      h.mask_size = static_cast<int32_t>(mask);
      for (int k = 0; k < 8; ++k) h.words[k] = static_cast<int32_t>(rng_() % 500);
      h.words[5] = 1;
    }
    values_[&r] = s;
    return r;
  }

  std::mt19937 rng_;
  std::map<const page_row_t*, stored_t> values_;
  std::vector<std::unique_ptr<Bytes>> keep_;
};

TEST_F(BlobStatistics, StatedSizesMatchTheWrittenSectionsThroughAnySequence) {
  // Values inline and in pages appended, inserted between values and removed at random:
  // after every step the stated size is the section written, every value reads back, and
  // no page a value still needs was freed. Removing every value frees every page.
  for (const int32_t kind : {1, 2, 3}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", seed " + std::to_string(seed));
      storage& store = new_store();
      const uint32_t empty = pages_in_use(store);
      aggr_t layout(1, kind == 1 ? kBlobCode : kRasterCode);
      live_column_t column(layout, store, kind, seed);
      for (int step = 0; step < 50; ++step) {
        const std::string what = "step " + std::to_string(step);
        const uint32_t op = column.rng()() % 20;
        if (op < 6 || column.size() == 0) {
          column.append(false);
        } else if (op < 12) {
          column.insert(column.rng()() % (column.size() + 1));
        } else if (op < 17) {
          column.remove(column.rng()() % column.size(), false);
        } else {
          column.append(true);
          if (op == 19) column.remove(column.size() - 1, true);
        }
        column.check(what);
        if (HasFatalFailure()) return;
      }
      while (column.size() > 0) column.remove(column.rng()() % column.size(), false);
      column.check("emptied");
      EXPECT_EQ(pages_in_use(store), empty);
    }
  }
}

TEST_F(BlobStatistics, SplitSeparatesTheChainsOfBothHalves) {
  // Paged values laid back to back: the values before entry 3 and from it on share the
  // page where the third ends and the fourth starts. After the split they share none,
  // and every value still reads back.
  storage& store = new_store();
  aggr_t layout(1, kBlobCode);
  std::vector<Bytes> values;
  row_set_t rows(layout);
  std::vector<page_row_t*> entries;
  for (size_t size : {5000, 7000, 4000, 6000, 9000}) {
    values.push_back(storage_test::random_bytes(size, static_cast<uint32_t>(size)));
    page_row_t& r = rows.add();
    r.slot<blob_handle_t>(layout.slot_offset(0))
        ->assign_bytes(values.back().data(), static_cast<int32_t>(size), nullptr, false);
    entries.push_back(&r);
  }
  qzd::coder_context_t context;
  context.entries = entries.data();
  context.entry_count = static_cast<int32_t>(entries.size());
  context.layout = &layout;
  context.store = &store;
  context.page_size = 8192;
  qzd::column_coder_t coder;
  ASSERT_TRUE(coder.create(coder_family::kBlob, 1, &context, 0));
  coder->recompute_size();
  auto head = [&](size_t i) -> blob_handle_t& { return *entries[i]->slot<blob_handle_t>(layout.slot_offset(0)); };
  ASSERT_EQ(head(2).last_page, head(3).first_page);
  coder->refresh_size(3);
  std::set<int32_t> left, right;
  for (size_t i = 0; i < entries.size(); ++i) {
    (i < 3 ? left : right).insert(head(i).first_page);
    (i < 3 ? left : right).insert(head(i).last_page);
    // Read from the pages, not from the bytes the handle still holds.
    blob_handle_t paged = head(i);
    paged.data = nullptr;
    uint8_t* read = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(paged.read_all(&store, nullptr, &read, &n, nullptr));
    EXPECT_EQ(Bytes(read, read + n), values[i]) << i;
    qzd::engine_free(read);
  }
  for (int32_t p : right) EXPECT_EQ(left.count(p), 0u) << p;
  // The section written after the split states its size.
  const int32_t stated = coder->total_size_bits();
  Bytes bytes(1 << 16);
  qzd::bit_writer_t w(bytes.data(), bytes.size());
  w.put_vluint7(1);
  coder->encode(w);
  EXPECT_EQ(static_cast<size_t>(stated), w.bit_count());
}

TEST_F(BlobStatistics, RasterPagesReadWithPresenceKind2KeepAbsentValuesAbsent) {
  // A raster section whose presence mask is of kind 2 (absent values marked in their
  // handles, the rows keep the column): writing the page again keeps the absent value
  // absent instead of turning it into a present empty raster.
  storage& store = new_store();
  aggr_t layout(1, kRasterCode);
  row_set_t rows(layout);
  uint8_t bytes[] = {1, 2, 3, 0xA0, 0xA1, 4, 5};
  raster_handle_t& a = *rows.add().slot<raster_handle_t>(layout.slot_offset(0));
  a.data = bytes, a.mask = bytes + 3, a.size = 5, a.sample_size = 3, a.mask_size = 2;
  rows.add().set_count(0);
  raster_handle_t& c = *rows.add().slot<raster_handle_t>(layout.slot_offset(0));
  c.data = bytes + 5, c.size = 2, c.sample_size = 2, c.mask_size = 0;
  for (raster_handle_t* h : {&a, &c}) h->words[5] = 1;

  auto write = [&](row_set_t& set, bool recount) {
    qzd::coder_context_t context;
    context.entries = const_cast<page_row_t**>(set.rows().data());
    context.entry_count = static_cast<int32_t>(set.size());
    context.layout = &layout;
    context.store = &store;
    qzd::column_coders_t coders(1);
    EXPECT_TRUE(coders[0].create(coder_family::kBlob, 3, &context, 0));
    if (recount) coders[0]->recompute_size();
    return page_test::write_page(context, coders, 1);
  };
  Bytes page = write(rows, true);
  // Payload: count (4 bytes), level, coder kind 3, mask kind 1: made kind 2.
  ASSERT_EQ(page[6], 1);
  page[6] = 2;
  auto back = page_test::read_page(layout, page, {}, 8192, &store);
  ASSERT_EQ(back->rows.size(), 3u);
  const auto& reader = *static_cast<const qzd::baseBlobCompressor*>(back->coders[0].get());
  EXPECT_NE(reader.value_handle(back->rows[0]), nullptr);
  EXPECT_EQ(reader.value_handle(back->rows[1]), nullptr);
  EXPECT_NE(reader.value_handle(back->rows[2]), nullptr);

  // Written again, counted afresh or from the page's own statistics.
  for (bool recount : {true, false}) {
    SCOPED_TRACE(recount);
    qzd::coder_context_t& context = back->context;
    if (!recount) {
      const Bytes again = page_test::write_page(context, back->coders, 1);
      auto twice = page_test::read_page(layout, again, {}, 8192, &store);
      EXPECT_EQ(twice->rows[1].count, 0);
      EXPECT_EQ(twice->rows[0].count, 1);
      EXPECT_EQ(twice->rows[2].count, 1);
      EXPECT_EQ(value_bytes(store, layout, twice->rows[2]), Bytes({4, 5}));
      continue;
    }
    auto twice = page_test::read_page(layout, write(back->rows, true), {}, 8192, &store);
    EXPECT_EQ(twice->rows[1].count, 0);
    EXPECT_EQ(value_bytes(store, layout, twice->rows[0]), Bytes({1, 2, 3, 0xA0, 0xA1}));
    EXPECT_EQ(value_bytes(store, layout, twice->rows[2]), Bytes({4, 5}));
  }
}

TEST_F(BlobStatistics, ValueHandleIsNullForRowsWithoutAValue) {
  storage& store = new_store();
  aggr_t layout(1, kBlobCode);
  live_column_t column(layout, store, 1, 5);
  for (int k = 0; k < 12; ++k) column.append(false);
  for (size_t k = 0; k < column.size(); ++k) {
    page_row_t& r = column.row(k);
    const value_head_t* h = column.coder().value_handle(r);
    EXPECT_EQ(h != nullptr, r.count > 0) << k;
    if (h) EXPECT_EQ(h, r.slot<value_head_t>(layout.slot_offset(0)));
  }
}

}  // namespace
