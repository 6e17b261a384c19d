// Double and float columns: one page's column section written and read by each coder kind,
// against zstd on the same values' raw bytes.
//
// Columns of 512 rows (a large tree page), three value sets:
// - grid:    doubles on a step of 0.1 (prices, rounded measures); the coders store grid
//            indexes and corrections.
// - uniform: doubles spread evenly over [-180, 180) (coordinates); stored plainly.
// - floats:  single-precision values (float kind) or their doubles (double kinds).
// Encode: `recompute_size` and `encode` of the section. Decode: `read_column` (kind,
// reset, mask, values into the rows), as a tree page reads it. zstd compresses the
// values' 8 (or 4) bytes each at level 3 and decompresses them.
//
// Counters: items = values per second; bits_per_value = section bits (or zstd's
// compressed bits) per value.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/float_compressors.h"
#include "db/storage/arena.h"
#include "db/storage/column_coder.h"
#include "db/storage/record_layout.h"

namespace {

constexpr int32_t kRows = 512;
constexpr int32_t kCodes[1] = {6};

enum value_set : int { kGrid = 0, kUniform = 1, kFloats = 2 };
const char* const kSetNames[] = {"grid", "uniform", "floats"};

std::vector<double> make_values(int set) {
  std::mt19937_64 rng(20261214 + static_cast<uint64_t>(set));
  std::vector<double> v(kRows);
  for (double& x : v) {
    switch (set) {
      case kGrid: x = 12.0 + 0.1 * static_cast<double>(rng() % 100000); break;
      case kUniform: x = static_cast<double>(rng() >> 11) * 0x1p-53 * 360.0 - 180.0; break;
      default: x = static_cast<double>(static_cast<float>(static_cast<double>(rng() >> 11) * 0x1p-53 * 1000.0)); break;
    }
  }
  return v;
}

// One page of rows holding the values, with a coder of the chosen family and kind.
struct column_page_t {
  qzd::aggr_t layout{1, kCodes};
  qzd::arena_t arena;
  std::vector<qzd::page_row_t*> rows;
  qzd::coder_context_t context;
  qzd::column_coder_t coder;
  std::vector<uint8_t> section;
  size_t bits = 0;

  column_page_t(qzd::coder_family family, int32_t kind, const std::vector<double>& values) {
    static const bool installed = (qzd::install_column_coders(), true);
    (void)installed;
    for (double v : values) {
      rows.push_back(new (arena.alloc(sizeof(qzd::page_row_t))) qzd::page_row_t(layout, &arena));
      layout.set_double(*rows.back(), 0, v);
    }
    context.entries = rows.data();
    context.entry_count = static_cast<int32_t>(rows.size());
    context.layout = &layout;
    context.arena = &arena;
    coder.create(family, kind, &context, 0);
    section.assign(16 + 12 * rows.size(), 0);
    encode();
  }
  ~column_page_t() {
    for (qzd::page_row_t* r : rows) {
      layout.clear_row(*r);
      r->~page_row_t();
    }
  }

  void encode() {
    qzd::bit_writer_t w(section.data(), section.size());
    coder->recompute_size();
    w.put_vluint7(static_cast<uint32_t>(coder->kind()));
    coder->encode(w);
    bits = w.bit_count();
    w.finish();
  }
  void decode() {
    qzd::bit_reader_t r(section.data(), (bits + 7) / 8);
    qzd::read_column(coder, r);
  }
};

struct kind_t {
  qzd::coder_family family;
  int32_t kind;
};
const kind_t kKinds[] = {{qzd::coder_family::kDouble, 1}, {qzd::coder_family::kDouble, 2}, {qzd::coder_family::kFloat, 1}};

void counters(benchmark::State& state, double bits) {
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["bits_per_value"] = bits / kRows;
}

void BM_Encode(benchmark::State& state) {
  const kind_t k = kKinds[state.range(0)];
  column_page_t page(k.family, k.kind, make_values(static_cast<int>(state.range(1))));
  for (auto _ : state) {
    page.encode();
    benchmark::DoNotOptimize(page.section.data());
  }
  counters(state, static_cast<double>(page.bits));
  state.SetLabel(kSetNames[state.range(1)]);
}

void BM_Decode(benchmark::State& state) {
  const kind_t k = kKinds[state.range(0)];
  column_page_t page(k.family, k.kind, make_values(static_cast<int>(state.range(1))));
  for (auto _ : state) {
    page.decode();
    benchmark::DoNotOptimize(page.rows[kRows - 1]->buffer);
  }
  counters(state, static_cast<double>(page.bits));
  state.SetLabel(kSetNames[state.range(1)]);
}

// The values' raw bytes: 8 per double, or 4 per float for the float value set.
std::vector<uint8_t> raw_bytes(int set) {
  const std::vector<double> values = make_values(set);
  std::vector<uint8_t> raw;
  for (double v : values) {
    if (set == kFloats) {
      const float f = static_cast<float>(v);
      raw.insert(raw.end(), reinterpret_cast<const uint8_t*>(&f), reinterpret_cast<const uint8_t*>(&f) + 4);
    } else {
      raw.insert(raw.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 8);
    }
  }
  return raw;
}

void BM_ZstdCompress(benchmark::State& state) {
  const std::vector<uint8_t> raw = raw_bytes(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  size_t n = 0;
  for (auto _ : state) {
    n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    benchmark::DoNotOptimize(out.data());
  }
  counters(state, 8.0 * static_cast<double>(n));
  state.SetLabel(kSetNames[state.range(0)]);
}

void BM_ZstdDecompress(benchmark::State& state) {
  const std::vector<uint8_t> raw = raw_bytes(static_cast<int>(state.range(0)));
  std::vector<uint8_t> packed(ZSTD_compressBound(raw.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
  std::vector<uint8_t> out(raw.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()));
  }
  counters(state, 8.0 * static_cast<double>(packed.size()));
  state.SetLabel(kSetNames[state.range(0)]);
}

// Arguments: kind (0 double 1, 1 double 2, 2 float 1), value set.
void kinds_and_sets(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < 3; ++k) {
    for (int set = 0; set < 3; ++set) b->Args({k, set});
  }
}

BENCHMARK(BM_Encode)->Apply(kinds_and_sets);
BENCHMARK(BM_Decode)->Apply(kinds_and_sets);
BENCHMARK(BM_ZstdCompress)->DenseRange(0, 2);
BENCHMARK(BM_ZstdDecompress)->DenseRange(0, 2);

}  // namespace
