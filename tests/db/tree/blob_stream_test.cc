// test-label: tree
// Large values read from data-page chains: whole reads, the server blob stream in its
// pieces, raster values, and damaged chains. The chains come from the test-side chain
// writer over the independent container writer, in plain and hashed files.
#include "db/tree/blob_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/shape.h"
#include "core/variant.h"
#include "db/base/arena.h"
#include "db/tree/cursor.h"
#include "db/base/engine_heap.h"
#include "db/file/page_format.h"
#include "db/file/storage.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/container_writer.h"
#include "tests/support/value_chains.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qzd::blob_handle_t;
using qzd::blobio_t;
using qzd::raster_handle_t;
using qzd::storage;
using testsupport::ChainPlace;
using testsupport::ContainerWriter;
using testsupport::ValueChainWriter;

// Runs f and hands back the text it throws as a C string, copied into a std::string. Exceptions of
// other types pass through to the test framework. A call that throws nothing yields no text, so a
// comparison with an expected message fails the test.
template <class F>
std::string raised(F&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

Bytes pattern(size_t n, uint32_t seed) { return storage_test::random_bytes(n, seed); }

// Points a handle at a value in a page chain. It serves blob and raster handles alike, since both
// have these head fields. The size is passed separately, because the place holds just pages and
// offsets. A raster handle still needs its sample and mask sizes set by the caller.
template <class H>
void place(H& h, const ChainPlace& p, int32_t size) {
  h.first_page = static_cast<int32_t>(p.first_page);
  h.last_page = static_cast<int32_t>(p.last_page);
  h.start_offset = p.start_offset;
  h.end_offset = p.end_offset;
  h.size = size;
  // Marks the value as lying in pages, so reads follow the chain instead of a data pointer.
  h.in_pages = 1;
}

// A database file in a temporary folder, opened read-only.
class stored_file_t {
 public:
  // Writes the container's image and then opens it, so the writer must be finished before it is
  // passed in.
  stored_file_t(const ContainerWriter& w, bool hashed, const std::string& name = "values.db") {
    storage_test::write_bytes(dir_.file(name), hashed ? w.hashed_file() : w.plain_file());
    qzd::storage_params_t p;
    p.path = sunvex::str_t(dir_.wfile(name).c_str());
    store_ = std::make_unique<storage>(nullptr, p);
  }
  storage& store() { return *store_; }
  std::string path(const std::string& name = "values.db") const { return dir_.file(name); }

 private:
  // Declared before the storage, so that it is destroyed after it: the storage goes away while its
  // folder still exists.
  storage_test::temp_dir_t dir_;
  std::unique_ptr<storage> store_;
};

// Records what a stream writes to its reply.
struct reply_log_t final : qzd::reply_output_t {
  // Announced sizes and written bytes are logged apart, so a test can compare one with the other.
  // The log does not show how the two kinds of calls were interleaved.
  int begins = 0;
  std::vector<int32_t> sizes;
  Bytes bytes;
  void begin() override { ++begins; }
  void size(int32_t n) override { sizes.push_back(n); }
  void write(const void* p, int32_t n) override {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

// Values of one tree page: just below, at and above the inline limit of 8192-byte pages
// (3072), a page's payload exactly, and several pages.
const size_t kSizes[] = {3071, 3072, 3073, 8176, 10000, 20000};

// All values go into one chain, one after another, so a value can start in the middle of a page
// and share pages with its neighbours. Each is then read whole with and without an arena, and once
// more through the growing reader.
TEST(BlobChains, WholeValuesReadBackFromPlainAndHashedFiles) {
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    ContainerWriter w(8192);
    ValueChainWriter chain(w);
    std::vector<Bytes> values;
    std::vector<ChainPlace> places;
    for (size_t n : kSizes) {
      values.push_back(pattern(n, static_cast<uint32_t>(n)));
      places.push_back(chain.add(values.back()));
    }
    // The chain writer stores its pages through the container writer, so it is finished first, and
    // both before the file is written.
    chain.finish();
    w.finish();
    stored_file_t file(w, hashed);
    qzd::arena_t arena;
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(values[i].size());
      blob_handle_t h;
      place(h, places[i], static_cast<int32_t>(values[i].size()));
      // The cast gives both list elements the same type; a bare nullptr beside &arena would not
      // let the loop deduce its list.
      for (qzd::arena_t* a : {static_cast<qzd::arena_t*>(nullptr), &arena}) {
        uint8_t* bytes = nullptr;
        int32_t count = -1;
        ASSERT_TRUE(h.read_all(&file.store(), nullptr, &bytes, &count, a));
        ASSERT_EQ(count, static_cast<int32_t>(values[i].size()));
        EXPECT_EQ(std::memcmp(bytes, values[i].data(), values[i].size()), 0);
        // The buffer holds one zero byte past the value, which the count does not include.
        EXPECT_EQ(bytes[count], 0);
        // Without an arena the bytes come from the engine heap and belong to the caller; with one
        // they stay with the arena and must not be freed here.
        if (!a) qzd::engine_free(bytes);
      }
      // The growing read (for storages that cannot bound a size) gives the same bytes.
      qzd::chain_reader_t reader(file.store(), h);
      Bytes grown;
      ASSERT_TRUE(reader.read_growing(grown, values[i].size()));
      EXPECT_EQ(grown, values[i]);
      // The reader keeps its position between calls. The value is used up by now, so even one more
      // byte is refused, although the page may go on with the next value.
      EXPECT_FALSE(reader.read_growing(grown, 1));
    }
    // The end offset is the position just past the value within its last page. A start of 5000 and
    // 10000 bytes give 15000 % 8176 = 6824; a value that fills its page to the end gives 0, not
    // 8176.
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(places[i].end_offset, static_cast<int32_t>((places[i].start_offset + values[i].size()) % 8176));
  }
}

TEST(BlobChains, InMemoryValuesNeedNoStorage) {
  const Bytes v = pattern(200, 1);
  blob_handle_t h;
  h.assign_bytes(v.data(), 200, nullptr, false);
  uint8_t* bytes = nullptr;
  int32_t count = 0;
  // The bytes are at hand in the handle, so a null storage is accepted. The result is still a
  // separate engine heap buffer that the caller frees.
  ASSERT_TRUE(h.read_all(nullptr, nullptr, &bytes, &count, nullptr));
  EXPECT_EQ(Bytes(bytes, bytes + count), v);
  qzd::engine_free(bytes);

  blob_handle_t lost;  // neither data nor pages
  lost.size = 10;
  EXPECT_EQ(raised([&] { lost.read_all(nullptr, nullptr, &bytes, &count, nullptr); }), "blob reading failed");
}

TEST(BlobStream, StreamsInPiecesOf4096) {
  ContainerWriter w(8192);
  ValueChainWriter chain(w);
  const Bytes lead = pattern(5000, 7);
  const Bytes value = pattern(10000, 8);
  // Lead and value take 15000 bytes, which ends at offset 6824 of the second page. The size here
  // is therefore 16352 - 6824 = 9528: 1352 bytes to fill that page and one full page of 8176.
  const Bytes boundary = pattern(2 * 8176 - (15000 - 8176), 9);  // ends at the end of a page
  chain.add(lead);
  const ChainPlace p = chain.add(value);
  const ChainPlace q = chain.add(boundary);
  ASSERT_EQ(q.end_offset, 0);
  chain.finish();
  w.finish();
  stored_file_t file(w, false);
  // The stream gets no storage of its own in open_stream; it reads its pages through the one the
  // schema was given.
  qzd::schema_base_t schema(&file.store());

  struct Case {
    const char* name;
    const Bytes* bytes;
    const ChainPlace* place;  // null: the value in memory
  };
  const Case cases[] = {{"paged", &value, &p}, {"in memory", &value, nullptr}, {"ends at a page end", &boundary, &q}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    blob_handle_t h;
    if (c.place)
      place(h, *c.place, static_cast<int32_t>(c.bytes->size()));
    else
      h.assign_bytes(c.bytes->data(), static_cast<int32_t>(c.bytes->size()), nullptr, false);
    std::unique_ptr<blobio_t> io = h.open_stream(&schema, nullptr);
    EXPECT_EQ(io->size(), static_cast<int64_t>(c.bytes->size()));
    // The second round shows that rewind alone makes the stream deliver the same reply again. The
    // rewind that ends it also puts the stream at 0 for the piecewise reads below.
    for (int round = 0; round < 2; ++round) {
      reply_log_t out;
      EXPECT_TRUE(io->stream(out));
      EXPECT_EQ(out.begins, 1);
      EXPECT_EQ(out.bytes, *c.bytes);
      // Pieces are cut by value position, not by page. The paged value has just 3176 bytes on its
      // first page, yet its first piece is a full 4096; the rest is 10000 - 8192 = 1808. The
      // pointer comparison selects both cases that use this value.
      if (c.bytes == &value) { EXPECT_EQ(out.sizes, (std::vector<int32_t>{4096, 4096, 1808})); }
      int32_t n = -1;
      uint8_t byte;
      // At the end a read returns false and also sets the count to 0, replacing the -1 put there
      // before.
      EXPECT_FALSE(io->read_chunk(&byte, 1, &n));
      EXPECT_EQ(n, 0);
      io->rewind();
      EXPECT_EQ(io->position(), 0);
    }
    // Pieces of any size end inside pages and continue there.
    Bytes got;
    // 777 divides neither the value sizes nor a page. In the paged case the fifth piece takes 68
    // bytes from the first page and the rest from the second. The last piece is short, 676 of
    // 10000 bytes, and must still return true or the loop would lose it.
    uint8_t piece[777];
    int32_t n = 0;
    while (io->read_chunk(piece, 777, &n)) got.insert(got.end(), piece, piece + n);
    EXPECT_EQ(got, *c.bytes);
  }
}

// A schema keeps its open streams in a list with the newest first, while the caller owns them. A
// destroyed stream takes itself out of the list, so the schema has to outlive its streams.
TEST(BlobStream, CursorsLinkIntoTheirSchema) {
  qzd::schema_base_t schema;
  blob_handle_t h;
  const uint8_t b[3] = {1, 2, 3};
  h.assign_bytes(b, 3, nullptr, false);
  auto first = h.open_stream(&schema, nullptr);
  auto second = h.open_stream(&schema, nullptr);
  EXPECT_EQ(schema.cursor_count(), 2u);
  EXPECT_EQ(schema.first_cursor(), second.get());
  // Removes the older stream, which is not the head of the list, so the head must stay as it is.
  // The reset of the second one then covers removing the head.
  first.reset();
  EXPECT_EQ(schema.cursor_count(), 1u);
  EXPECT_EQ(schema.first_cursor(), second.get());
  second.reset();
  EXPECT_EQ(schema.cursor_count(), 0u);
  // A paged value without a storage to read it from is streamed as a failure.
  blob_handle_t paged;
  paged.in_pages = 1;
  paged.first_page = 1;
  paged.size = 5000;
  auto io = paged.open_stream(&schema, nullptr);
  reply_log_t out;
  // The failure comes back as false, not as an exception, and no size has been announced by then.
  EXPECT_FALSE(io->stream(out));
  EXPECT_TRUE(out.sizes.empty());
}

// --- damaged chains ----------------------------------------------------------------------

// A chain of three data pages holding a 20000-byte value, damaged by the case.
struct Damage {
  // The edit function is called for each case, so a case that leaves the pages alone passes an
  // empty one. The handle and file functions may be null.
  const char* name;
  // Edits the pages (payloads and links) before they are written.
  void (*edit)(std::vector<Bytes>& payloads, std::vector<uint32_t>& next, std::vector<uint32_t>& kinds,
               const std::vector<uint32_t>& pages, uint32_t registry_page);
  // Edits the handle.
  void (*handle)(blob_handle_t& h) = nullptr;
  // Edits the stored file.
  void (*file)(Bytes& file, const std::vector<uint32_t>& pages) = nullptr;
};

// Each case must fail in all three readers. The undamaged chain holds 8176, 8176 and 3648 bytes.
// Ending it after two pages leaves 16352 of 20000, and a third payload cut to 100 cannot supply
// 3648. Valid start offsets run from 0 to 8175, so 8176 is the first bad one. The size 0x7ffffff0
// is 15 below the int32 maximum, so adding a small offset to it in 32 bits would overflow.
const Damage kDamage[] = {
    {"loop back to the first page",
     [](auto&, auto& next, auto&, const auto& pages, uint32_t) { next[1] = pages[0]; }},
    {"link to a page beyond the file",
     [](auto&, auto& next, auto&, const auto&, uint32_t) { next[0] = 100000; }},
    {"chain ends early", [](auto&, auto& next, auto&, const auto&, uint32_t) { next[1] = 0; }},
    {"link into the registry", [](auto&, auto& next, auto&, const auto&, uint32_t reg) { next[0] = reg; }},
    {"page of another kind", [](auto&, auto&, auto& kinds, const auto&, uint32_t) { kinds[1] = 3; }},
    {"used payload too short", [](auto& payloads, auto&, auto&, const auto&, uint32_t) { payloads[2].resize(100); }},
    {"size beyond what the file holds", [](auto&, auto&, auto&, const auto&, uint32_t) {},
     [](blob_handle_t& h) { h.size = 0x7ffffff0; }},
    {"negative size", [](auto&, auto&, auto&, const auto&, uint32_t) {}, [](blob_handle_t& h) { h.size = -5; }},
    {"start outside the payload", [](auto&, auto&, auto&, const auto&, uint32_t) {},
     [](blob_handle_t& h) { h.start_offset = 8176; }},
    {"first page 0", [](auto&, auto&, auto&, const auto&, uint32_t) {}, [](blob_handle_t& h) { h.first_page = 0; }},
    {"first page beyond the file", [](auto&, auto&, auto&, const auto&, uint32_t) {},
     [](blob_handle_t& h) { h.first_page = 5000; }},
    {"unreadable page", [](auto&, auto&, auto&, const auto&, uint32_t) {}, nullptr,
     [](Bytes& file, const std::vector<uint32_t>& pages) {
       // A used length beyond the payload: the storage refuses to read the page.
       storage_test::put_be32(file, size_t{pages[1]} * 8192 + 4, 9000);
     }},
};

TEST(BlobChains, DamagedChainsAreRefused) {
  const Bytes value = pattern(20000, 3);
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.name);
    ContainerWriter w(8192);
    // The value's three pages, then one page of a registry-like kind to link into.
    std::vector<uint32_t> pages = {w.reserve_page(), w.reserve_page(), w.reserve_page()};
    const uint32_t other = w.add_page(2, Bytes(10, 1));
    std::vector<Bytes> payloads;
    // A next link of 0 ends the chain.
    std::vector<uint32_t> next = {pages[1], pages[2], 0}, kinds = {0, 0, 0};
    for (size_t k = 0; k < 3; ++k) {
      Bytes payload(8176, 0);
      // For the third page this gives at = 16352 and n = 3648; the remainder of the payload stays
      // zero.
      const size_t at = k * 8176, n = std::min<size_t>(8176, value.size() - at);
      std::memcpy(payload.data(), value.data() + at, n);
      payloads.push_back(payload);
    }
    d.edit(payloads, next, kinds, pages, other);
    for (size_t k = 0; k < 3; ++k) w.set_page(pages[k], kinds[k], payloads[k], next[k]);
    w.finish();
    Bytes bytes = w.plain_file();
    // File damage is applied to the finished image, so it can store a header that disagrees with
    // its page.
    if (d.file) d.file(bytes, pages);
    storage_test::temp_dir_t dir;
    storage_test::write_bytes(dir.file("d.db"), bytes);
    qzd::storage_params_t params;
    params.path = sunvex::str_t(dir.wfile("d.db").c_str());
    storage store(nullptr, params);

    blob_handle_t h;
    place(h, {pages[0], pages[2], 0, static_cast<int32_t>(20000 % 8176)}, 20000);
    // Applied after place, which would otherwise overwrite the damaged field.
    if (d.handle) d.handle(h);
    uint8_t* out = nullptr;
    int32_t count = 0;
    EXPECT_EQ(raised([&] { h.read_all(&store, nullptr, &out, &count, nullptr); }), "blob reading failed");

    qzd::schema_base_t schema(&store);
    auto io = h.open_stream(&schema, nullptr);
    reply_log_t log;
    // Unlike read_all, a stream may have sent pieces before it meets the fault. Two sound pages
    // hold 16352 bytes, enough for three pieces of 4096. The checks below therefore accept any
    // sound beginning of the value, but nothing after it; a loop followed back to the first page
    // would show up as wrong bytes.
    EXPECT_FALSE(io->stream(log));
    // Only whole pieces read from sound pages were announced and written.
    int64_t announced = 0;
    for (int32_t n : log.sizes) announced += n;
    EXPECT_EQ(announced, static_cast<int64_t>(log.bytes.size()));
    if (!log.bytes.empty()) { EXPECT_EQ(0, std::memcmp(log.bytes.data(), value.data(), log.bytes.size())); }

    raster_handle_t r;
    // Copies just the head that both handle types share, with the damage already in it.
    static_cast<qzd::value_head_t&>(r) = h;
    // The samples take the whole size, so for a positive size the sizes agree and the failure has
    // to come from the chain.
    r.sample_size = h.size > 0 ? h.size : 0;
    r.mask_size = 0;
    qzd::raster_record_t record;
    EXPECT_EQ(raised([&] { r.decompress(&store, nullptr, record); }), "decompress Raster failed");
    EXPECT_TRUE(record.samples.empty());
  }
}

// --- raster values -----------------------------------------------------------------------

// A blob page written whole: its kind word (bit 31 the continuation), used length and
// payload, its chain links kept; lengths beyond the payload are refused, and a storage
// opened read only refuses before anything is written.
TEST(BlobPages, WriteBlobPage) {
  storage_test::temp_dir_t dir;
  storage store(sunvex::str_t(dir.wfile("temp.db").c_str()), 5, 8, nullptr, 0, 0, 0);
  const uint32_t page = qzd::new_data_page(store);
  Bytes image(static_cast<size_t>(store.page_size()), 0);
  // Plants a chain link of 77 in the page, so that the check further down can tell a kept link
  // from one that was reset.
  qzd::write_host_header(image.data(), {0, 0, 77, 0});
  ASSERT_TRUE(qzd::write_data_page(store, page, image.data()));

  const Bytes bytes = pattern(1000, 5);
  ASSERT_EQ(qzd::write_blob_page(store, nullptr, page, 0, true, bytes.data(), 1000), 0);
  ASSERT_TRUE(qzd::read_data_page(store, page, image.data()));
  const qzd::page_header_t header = qzd::read_host_header(image.data());
  EXPECT_EQ(header.kind_word, qzd::kPageFlag);
  EXPECT_EQ(header.used, 1000u);
  EXPECT_EQ(header.next, 77u);
  EXPECT_EQ(Bytes(image.begin() + qzd::kPageHeaderSize, image.begin() + qzd::kPageHeaderSize + 1000), bytes);

  const Bytes full(static_cast<size_t>(store.payload_size()) + 1, 1);
  // One byte more than the payload is refused with -1, and exactly the payload is accepted. The
  // buffer has the larger size, so both calls stay inside it.
  EXPECT_EQ(qzd::write_blob_page(store, nullptr, page, 0, false, full.data(), store.payload_size() + 1), -1);
  EXPECT_EQ(qzd::write_blob_page(store, nullptr, page, 0, false, full.data(), store.payload_size()), 0);
  ASSERT_TRUE(qzd::read_data_page(store, page, image.data()));
  // The earlier write set the continuation bit in this page. A word of 0 shows that the kind word
  // is replaced, not merged with the old one.
  EXPECT_EQ(qzd::read_host_header(image.data()).kind_word, 0u);
  EXPECT_EQ(qzd::read_host_header(image.data()).used, static_cast<uint32_t>(store.payload_size()));
  // Closed before the file's bytes are taken and the file is opened a second time, so that the
  // later comparison sees a settled file.
  store.close();

  // Read only: refused, the file unchanged.
  const Bytes before = storage_test::read_bytes(dir.file("temp.db"));
  qzd::storage_params_t p;
  p.path = sunvex::str_t(dir.wfile("temp.db").c_str());
  storage reader(nullptr, p);
  EXPECT_EQ(raised([&] { qzd::write_blob_page(reader, nullptr, page, 0, false, bytes.data(), 10); }),
            "this file is read only");
  reader.close();
  EXPECT_EQ(storage_test::read_bytes(dir.file("temp.db")), before);
}

TEST(RasterValues, DecodeHandleCopiesSamplesThenMask) {
  const Bytes samples = pattern(6000, 11), mask = pattern(900, 12);
  Bytes joined = samples;
  joined.insert(joined.end(), mask.begin(), mask.end());
  ContainerWriter w(8192);
  ValueChainWriter chain(w);
  chain.add(pattern(4000, 1));  // the value starts inside a page
  // The value starts at offset 4000: 4176 sample bytes fill the first page, 1824 go on the second,
  // and the 900 mask bytes follow there. The samples thus cross a page border, and the mask begins
  // in mid-page.
  const ChainPlace p = chain.add(joined);
  chain.finish();
  w.finish();
  stored_file_t file(w, true);

  raster_handle_t inline_value;
  inline_value.data = joined.data();
  // In memory the mask has its own pointer, here just behind the samples. Both pointers borrow
  // from joined, which must outlive the handle.
  inline_value.mask = joined.data() + samples.size();
  raster_handle_t paged;
  place(paged, p, static_cast<int32_t>(joined.size()));
  for (raster_handle_t* h : {&inline_value, &paged}) {
    // The total must be the samples plus the mask: 6000 + 900 = 6900.
    h->size = static_cast<int32_t>(joined.size());
    h->sample_size = static_cast<int32_t>(samples.size());
    h->mask_size = static_cast<int32_t>(mask.size());
    for (int k = 0; k < 8; ++k) h->words[k] = 10 + k;
    qzd::raster_record_t record;
    // A stale value that decompress has to overwrite with the handle's word, 15.
    record.words[5] = -1;
    ASSERT_TRUE(h->decompress(&file.store(), nullptr, record));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(record.words[k], 10 + k);
    EXPECT_EQ(Bytes(record.samples.data(), record.samples.data() + record.samples.size()), samples);
    // The mask buffer is the mask size plus 16 zero bytes.
    ASSERT_EQ(record.mask.size(), mask.size() + 16);
    EXPECT_EQ(0, std::memcmp(record.mask.data(), mask.data(), mask.size()));
    EXPECT_EQ(Bytes(record.mask.data() + mask.size(), record.mask.data() + record.mask.size()), Bytes(16, 0));
  }
  // No mask bytes: an empty second buffer.
  raster_handle_t bare;
  bare.data = joined.data();
  bare.size = bare.sample_size = 10;
  bare.mask_size = 0;
  qzd::raster_record_t record;
  ASSERT_TRUE(bare.decompress(nullptr, nullptr, record));
  EXPECT_EQ(record.samples.size(), 10u);
  EXPECT_TRUE(record.mask.empty());
  // Sizes that do not fit together.
  bare.sample_size = 11;
  EXPECT_EQ(raised([&] { bare.decompress(nullptr, nullptr, record); }), "decompress Raster failed");
}

// The handle points straight into the record's buffers and copies none of their bytes, so the
// record must stay alive and unchanged while the handle is in use.
TEST(RasterValues, SetFromRecordBorrowsBothBuffers) {
  qzd::raster_record_t record;
  for (int k = 0; k < 8; ++k) record.words[k] = k * 3;
  record.samples = sunvex::blob_t(pattern(50, 2).data(), 50);
  record.mask = sunvex::blob_t(pattern(7, 3).data(), 7);
  raster_handle_t h;
  h.set_from_record(record);
  EXPECT_EQ(h.data, record.samples.data());
  EXPECT_EQ(h.mask, record.mask.data());
  EXPECT_EQ(h.sample_size, 50);
  EXPECT_EQ(h.raw_mask_size, 7);
  EXPECT_EQ(h.size, 57);
  // The mask's length of 7 is kept in raw_mask_size, while mask_size is -1. Code that takes the
  // mask length from mask_size must not expect it on a handle filled this way.
  EXPECT_EQ(h.mask_size, -1);
  EXPECT_EQ(h.owned, 0);
  EXPECT_EQ(h.words[7], 21);
  // Resets the handle's pointer and size; with owned at 0 the buffers remain the record's.
  h.clear();
  EXPECT_EQ(h.size, 0);
  EXPECT_EQ(h.data, nullptr);
}

// --- cells ----------------------------------------------------------------------------

TEST(ValueCells, CopiesOwnTheirValues) {
  qzd::blob_cell_t a;
  a.word = 5;
  // The test does not delete this blob; it belongs to the cell from here on.
  a.blob = new sunvex::blob_t(pattern(10, 1).data(), 10);
  qzd::blob_cell_t b(a);
  EXPECT_EQ(b.word, 5);
  ASSERT_NE(b.blob, nullptr);
  // Equal contents at a different address: two cells that shared one blob would both release it.
  EXPECT_NE(b.blob, a.blob);
  EXPECT_TRUE(*b.blob == *a.blob);
  qzd::blob_cell_t empty;
  // Assigning an empty cell drops the old blob and resets the word too. The assignment after it
  // shows that an emptied cell can be filled again.
  b.assign(empty);
  EXPECT_EQ(b.blob, nullptr);
  EXPECT_EQ(b.word, 0);
  b.assign(a);
  EXPECT_TRUE(*b.blob == *a.blob);

  qzd::shape_cell_t s;
  s.word = 9;
  s.shape = new sunvex::shp_t(sunvex::make_point_shape(1, 2));
  qzd::shape_cell_t t;
  // Covers the assignment operator, where the blob cell used the copy constructor and assign. The
  // shape must again be a separate object with the same point.
  t = s;
  ASSERT_NE(t.shape, nullptr);
  EXPECT_NE(t.shape, s.shape);
  EXPECT_EQ(t.shape->point(0).y, 2);
  t.assign(qzd::shape_cell_t{});
  EXPECT_EQ(t.shape, nullptr);
}

}  // namespace
