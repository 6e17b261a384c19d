// Decoding shape columns: every shape of three real shapefiles (nc.shp counties,
// storms_xyzm.shp M tracks, naturalearth_lowres.shp countries), written once per process
// as column sections of 64 shapes by each shape coder kind (large shapes in data pages of
// a temporary storage), then read back: the section decoded and every shape's points read
// through the point reader. Peers on the same shapes, in the same run:
// - Shapelib: `SHPReadObject` of every record of the .shp file (the file stays cached).
// - Zstd: the raw shape records of each page compressed with zstd (level 3) and
//   decompressed.
// Counters: points/s (items) and bytes per point of the coded form (the sections and the
// streams of the shapes they store in data pages).
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/shape.h"
#include "db/base/arena.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"
#include "tests/support/shapefile_shapes.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

constexpr int32_t kCodes[1] = {8};
// The last page of a file takes the remainder: 100 shapes would make pages of 64 and 36.
constexpr size_t kPageShapes = 64;
const char* const kFiles[] = {"nc.shp", "storms_xyzm.shp", "naturalearth_lowres.shp"};

// The path of `name` (a .shp) in the data folder, checked with its .shx and .dbf.
std::string data_path(const char* name) {
  const std::string file(name);
  // Cuts the four characters of ".shp", so "nc.shp" gives "nc"; a name shorter than that would
  // make the length wrap around.
  return bench_shapefile(file.substr(0, file.size() - 4));
}

// Rows for one page of shapes, with the context a coder works on. The context holds pointers into
// the page itself (rows, cells), so a page must not be copied or moved once built.
struct page_t {
  page_t(const qzd::aggr_t& layout, size_t count, qzd::storage* store) : layout(layout) {
    for (size_t i = 0; i < count; ++i)
      rows.push_back(new (arena.alloc(sizeof(qzd::page_row_t))) qzd::page_row_t(layout, &arena));
    // Taken only after the last push_back, as a growing vector moves its array and would leave
    // this pointer dangling.
    context.entries = rows.data();
    context.entry_count = static_cast<int32_t>(count);
    context.layout = &layout;
    context.page_size = 8192;
    context.store = store;
    context.arena = &cells;
  }
  // The rows were built by placement new in the arena, so their destructors have to be called by
  // hand. The arena is a member and is still alive while this body runs.
  ~page_t() {
    for (qzd::page_row_t* r : rows) {
      layout.clear_row(*r);
      r->~page_row_t();
    }
  }
  // The shape handle of row i in column 0, the layout's only column. The reference is good only as
  // long as the page lives.
  qzd::shape_handle_t& handle(size_t i) { return *rows[i]->slot<qzd::shape_handle_t>(layout.slot_offset(0)); }

  // Held by reference: the layout must outlive the page, whose destructor still uses it.
  const qzd::aggr_t& layout;
  qzd::arena_t arena;
  qzd::arena_t cells;
  std::vector<qzd::page_row_t*> rows;
  qzd::coder_context_t context;
};

struct dataset_t {
  std::vector<sunvex::shp_t> shapes;
  int64_t points = 0;
  // Per kind 1..3: the sections of the pages.
  std::vector<std::vector<uint8_t>> sections[4];
  // Indexed by kind like the sections, so element 0 stays unused.
  size_t section_bytes[4] = {0, 0, 0, 0};
  std::vector<std::vector<uint8_t>> zstd_pages;
  size_t zstd_bytes = 0, raw_bytes = 0;
  // Runs parallel to zstd_pages: the decompression needs each page's original size for its output
  // buffer.
  std::vector<size_t> raw_page_bytes;
};

// The bytes of the shapes a section stores in data pages.
size_t stored_bytes(const qzd::aggr_t& layout, const std::vector<uint8_t>& section, size_t n, qzd::storage* store,
                    int32_t kind) {
  // Decodes the section into a fresh page, because only the handles read back tell which shapes
  // went to data pages.
  page_t page(layout, n, store);
  qzd::column_coder_t coder;
  coder.create(qzd::coder_family::kShape, kind, &page.context, 0);
  qzd::bit_reader_t r(section.data(), section.size());
  qzd::read_column(coder, r);
  size_t bytes = 0;
  // A shape not in data pages adds 0, since its bytes are already part of the section's own
  // length.
  for (size_t i = 0; i < n; ++i) bytes += page.handle(i).in_pages ? static_cast<size_t>(page.handle(i).size) : 0;
  return bytes;
}

struct fixture_t {
  // Declared before the store, so it is destroyed after it and the folder outlasts the open
  // database file.
  BenchFolder dir{"trelmoss-shape-codec-"};
  std::unique_ptr<qzd::storage> store;
  qzd::aggr_t layout{1, kCodes};
  std::map<std::string, dataset_t> sets;

  fixture_t() {
    qzd::install_column_coders();
    qzd::storage_params_t p;
    p.path = sunvex::str_t(dir.wfile("shapes.db").c_str());
    p.create = true;
    store = std::make_unique<qzd::storage>(nullptr, p);
    for (const char* name : kFiles) {
      dataset_t& d = sets[name];
      d.shapes = shape_test::read_shapefile(data_path(name));
      // Without shapes the point total would stay 0, and the bytes_per_point counters divide by
      // it.
      if (d.shapes.empty()) throw std::runtime_error("the shapefile holds no shapes: " + data_path(name));
      for (const auto& s : d.shapes) d.points += s.num_points();
      for (size_t at = 0; at < d.shapes.size(); at += kPageShapes) {
        const size_t n = std::min(kPageShapes, d.shapes.size() - at);
        // The three kinds below encode the same filled page, so they and zstd get exactly the same
        // shapes.
        page_t page(layout, n, store.get());
        std::vector<uint8_t> raw;
        for (size_t i = 0; i < n; ++i) {
          const sunvex::shp_t& s = d.shapes[at + i];
          page.handle(i).assign_shape(s);
          raw.insert(raw.end(), s.data(), s.data() + s.size());
        }
        for (int32_t kind = 1; kind <= 3; ++kind) {
          qzd::column_coder_t coder;
          coder.create(qzd::coder_family::kShape, kind, &page.context, 0);
          coder->recompute_size();
          // Scratch space of 64 MiB (67,108,864 bytes) for the writer, cut down to the length that
          // finish() returns.
          std::vector<uint8_t> bytes(64 << 20);
          qzd::bit_writer_t w(bytes.data(), bytes.size());
          // The kind goes in front of the coder's data, so a section handed to read_column begins
          // with it.
          w.put_vluint7(static_cast<uint32_t>(kind));
          coder->encode(w);
          bytes.resize(static_cast<size_t>(w.finish()));
          // The size is summed before the move on the next line empties the vector. A section of
          // 1,000 bytes with 5,000 bytes in data pages counts as 6,000.
          d.section_bytes[kind] += bytes.size() + stored_bytes(layout, bytes, n, store.get(), kind);
          d.sections[kind].push_back(std::move(bytes));
        }
        // The bound is the largest size the compressed form can need; the buffer then shrinks to
        // the size really written.
        std::vector<uint8_t> z(ZSTD_compressBound(raw.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 3));
        d.zstd_bytes += z.size();
        d.raw_bytes += raw.size();
        d.raw_page_bytes.push_back(raw.size());
        d.zstd_pages.push_back(std::move(z));
      }
    }
  }
};

// Built on the first call and shared by the benchmarks after it. If the constructor throws, the
// next call tries again.
fixture_t& fixture() {
  static fixture_t f;
  return f;
}

void decode_kind(benchmark::State& state, const char* name, int32_t kind) {
  fixture_t* f_setup = bench_setup(state, [&]() -> fixture_t& { return fixture(); });
  if (f_setup == nullptr) return;
  fixture_t& f = *f_setup;
  const dataset_t& d = f.sets[name];
  // Room for 4096 points as x, y pairs; the limit passed to read_points must not exceed this.
  std::vector<double> xy(2 * 4096);
  for (auto _ : state) {
    int64_t points = 0;
    size_t at = 0;
    for (const auto& section : d.sections[kind]) {
      // Sections don't record their shape count here, so it is worked out again with the
      // constructor's paging; both must cut the shapes the same way.
      const size_t n = std::min(kPageShapes, d.shapes.size() - at);
      at += n;
      // Page and coder are made anew for each section inside the timed loop, so their set-up is
      // part of the measured time.
      page_t page(f.layout, n, f.store.get());
      qzd::column_coder_t coder;
      coder.create(qzd::coder_family::kShape, kind, &page.context, 0);
      qzd::bit_reader_t r(section.data(), section.size());
      qzd::read_column(coder, r);
      for (size_t i = 0; i < n; ++i) {
        // Each shape starts with its own reader state. The loop below then reads on until a call
        // returns 0, so a shape of 5,000 points takes at least two filled batches.
        qzd::huff_shape_state_t st;
        if (!page.handle(i).open_reader(st)) continue;
        while (int32_t m = page.handle(i).read_points(st, xy.data(), 4096)) points += m;
      }
    }
    benchmark::DoNotOptimize(points);
  }
  // Items are the points counted in the shapefile, not those decoded, which gives every peer the
  // same divisor.
  state.SetItemsProcessed(state.iterations() * d.points);
  state.counters["bytes_per_point"] = static_cast<double>(d.section_bytes[kind]) / static_cast<double>(d.points);
}

void shapelib_read(benchmark::State& state, const char* name) {
  const dataset_t* d_setup = bench_setup(state, [&]() -> const dataset_t& { return fixture().sets[name]; });
  if (d_setup == nullptr) return;
  const dataset_t& d = *d_setup;
  SHPHandle h = SHPOpen(data_path(name).c_str(), "rb");
  int count = 0;
  SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < count; ++i) {
      SHPObject* o = SHPReadObject(h, i);
      // Null shapes have no vertices, so they are passed over before the last x is read. Using
      // that value keeps the read from being dropped.
      if (o && o->nVertices > 0) sum += o->padfX[o->nVertices - 1];
      SHPDestroyObject(o);
    }
    benchmark::DoNotOptimize(sum);
  }
  SHPClose(h);
  state.SetItemsProcessed(state.iterations() * d.points);
  // The size is that of the shape buffers in memory, as fed to zstd, not the length of the .shp
  // file.
  state.counters["bytes_per_point"] = static_cast<double>(d.raw_bytes) / static_cast<double>(d.points);
}

void zstd_records(benchmark::State& state, const char* name) {
  const dataset_t* d_setup = bench_setup(state, [&]() -> const dataset_t& { return fixture().sets[name]; });
  if (d_setup == nullptr) return;
  const dataset_t& d = *d_setup;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    size_t total = 0;
    for (size_t i = 0; i < d.zstd_pages.size(); ++i) {
      // The buffer is reused, so once it has held the largest page no further allocation falls
      // into the timing.
      out.resize(d.raw_page_bytes[i]);
      total += ZSTD_decompress(out.data(), out.size(), d.zstd_pages[i].data(), d.zstd_pages[i].size());
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * d.points);
  state.counters["bytes_per_point"] = static_cast<double>(d.zstd_bytes) / static_cast<double>(d.points);
}

// Registers 15 benchmarks: three kinds and two peers for each of three files. The names passed on
// point to string literals and stay valid until the benchmarks run.
int register_all() {
  for (const char* name : kFiles) {
    for (int32_t kind = 1; kind <= 3; ++kind)
      benchmark::RegisterBenchmark(("ShapeDecode/kind" + std::to_string(kind) + "/" + name).c_str(), decode_kind, name,
                                   kind);
    benchmark::RegisterBenchmark((std::string("Shapelib/") + name).c_str(), shapelib_read, name);
    benchmark::RegisterBenchmark((std::string("ZstdRecords/") + name).c_str(), zstd_records, name);
  }
  return 0;
}
// Initialising this constant makes the registration run during program start-up; the shapefiles
// are read only when a benchmark first asks for the fixture.
const int registered = register_all();

}  // namespace
