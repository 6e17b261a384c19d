// Column decoding of tree pages: one page of 1024 values per column coder kind, read the
// way a tree page reads it (coder kind, rebuild, reset, presence mask, values into the
// page's rows), against zstd compressing and decompressing the same raw column.
//
// Columns:
//   int64 keys     ascending ids with gaps of 0..39 (a key column)
//   int64 random   values spread over 0..10^6 (an attribute column)
//   double grid    coordinates on a 0.001 grid (the page finds the grid)
//   double random  53-bit random doubles (no grid)
//   double coords  doubles spread evenly over [-180, 180) (no useful grid)
//   float grid     single-precision values on a 0.25 grid
//   float random   single-precision values spread over [0, 1000) (stored plainly)
// The floating-point kinds are also timed writing their section (statistics, grid search
// and `encode`), the way a page writer would.
//
// Counters: items_per_second = values decoded (or encoded) per second; bits_per_value =
// the section's bits (kind and mask included) per value, or zstd's compressed bits per
// value.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace {

using qzd::coder_family;

constexpr int kValues = 1024;

enum column_kind : int { kKeys, kRandomInts, kGridDoubles, kRandomDoubles, kGridFloats, kCoordinates, kRandomFloats };

bool is_integer(int column) { return column == kKeys || column == kRandomInts; }

std::vector<double> double_values(int column) {
  std::mt19937_64 rng(column);
  std::vector<double> v(kValues);
  for (auto& x : v) {
    switch (column) {
      case kGridDoubles: x = 37.0 + 0.001 * static_cast<double>(rng() % 200000); break;
      case kRandomDoubles: x = std::ldexp(static_cast<double>(rng() >> 11), -40); break;
      case kCoordinates: x = static_cast<double>(rng() >> 11) * 0x1p-53 * 360.0 - 180.0; break;
      case kRandomFloats: x = static_cast<double>(static_cast<float>(static_cast<double>(rng() >> 11) * 0x1p-53 * 1000.0)); break;
      default: x = static_cast<double>(static_cast<float>(-100.0 + 0.25 * static_cast<double>(rng() % 4000))); break;
    }
  }
  return v;
}

std::vector<int64_t> int_values(int column) {
  std::mt19937_64 rng(column);
  std::vector<int64_t> v(kValues);
  int64_t key = 1000000;
  for (auto& x : v) x = column == kKeys ? (key += static_cast<int64_t>(rng() % 40)) : static_cast<int64_t>(rng() % 1000000);
  return v;
}

// The raw column as stored bytes: 8 per integer or double, 4 per float.
std::vector<uint8_t> raw_column(int column) {
  std::vector<uint8_t> raw;
  if (is_integer(column)) {
    const auto v = int_values(column);
    raw.resize(v.size() * 8);
    std::memcpy(raw.data(), v.data(), raw.size());
  } else if (column == kGridFloats || column == kRandomFloats) {
    const auto v = double_values(column);
    raw.resize(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) {
      const float f = static_cast<float>(v[i]);
      std::memcpy(raw.data() + 4 * i, &f, 4);
    }
  } else {
    const auto v = double_values(column);
    raw.resize(v.size() * 8);
    std::memcpy(raw.data(), v.data(), raw.size());
  }
  return raw;
}

// One leaf page of one column: rows, context, coder and the encoded section.
struct page_t {
  std::unique_ptr<qzd::aggr_t> layout;
  std::vector<std::unique_ptr<qzd::page_row_t>> rows;
  std::vector<qzd::page_row_t*> entries;
  qzd::coder_context_t context;
  qzd::column_coder_t coder;
  std::vector<uint8_t> section;  // room for the section; its first `bytes` hold it
  size_t bytes = 0;
  size_t bits = 0;

  page_t(int column, coder_family family, int32_t kind) {
    qzd::install_column_coders();
    const int32_t code = is_integer(column) ? 3 : 6;
    layout = std::make_unique<qzd::aggr_t>(1, &code);
    for (int i = 0; i < kValues; ++i) {
      rows.push_back(std::make_unique<qzd::page_row_t>(*layout, nullptr));
      entries.push_back(rows.back().get());
    }
    if (is_integer(column)) {
      const auto v = int_values(column);
      for (int i = 0; i < kValues; ++i) layout->set_int(*rows[i], 0, v[i]);
    } else {
      const auto v = double_values(column);
      for (int i = 0; i < kValues; ++i) layout->set_double(*rows[i], 0, v[i]);
    }
    context.entries = entries.data();
    context.entry_count = kValues;
    context.layout = layout.get();
    coder.create(family, kind, &context, 0);
    section.resize(kValues * 9 + 64);
    encode();
  }
  // Statistics and section, as a page writer makes them; returns the section's bytes.
  size_t encode() {
    coder->recompute_size();
    qzd::bit_writer_t w(section.data(), section.size());
    w.put_vluint7(static_cast<uint32_t>(coder->kind()));
    coder->encode(w);
    bits = w.bit_count();
    bytes = static_cast<size_t>(w.finish());
    return bytes;
  }
  ~page_t() {
    coder.clear();
    for (auto& r : rows) layout->clear_row(*r);
  }
};

void decode_page(benchmark::State& state, int column, coder_family family, int32_t kind) {
  page_t page(column, family, kind);
  for (auto _ : state) {
    qzd::bit_reader_t r(page.section.data(), page.bytes);
    qzd::read_column(page.coder, r);
    benchmark::DoNotOptimize(page.rows[kValues - 1]->buffer);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bits_per_value"] = static_cast<double>(page.bits) / kValues;
}

void encode_page(benchmark::State& state, int column, coder_family family, int32_t kind) {
  page_t page(column, family, kind);
  for (auto _ : state) benchmark::DoNotOptimize(page.encode());
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bits_per_value"] = static_cast<double>(page.bits) / kValues;
}

void zstd_compress(benchmark::State& state, int column) {
  const auto raw = raw_column(column);
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  size_t n = 0;
  for (auto _ : state) {
    n = ZSTD_compressCCtx(cctx, out.data(), out.size(), raw.data(), raw.size(), 3);
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeCCtx(cctx);
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bits_per_value"] = 8.0 * static_cast<double>(n) / kValues;
}

void zstd_decompress(benchmark::State& state, int column) {
  const auto raw = raw_column(column);
  std::vector<uint8_t> packed(ZSTD_compressBound(raw.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
  std::vector<uint8_t> out(raw.size());
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompressDCtx(dctx, out.data(), out.size(), packed.data(), packed.size()));
  }
  ZSTD_freeDCtx(dctx);
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bits_per_value"] = 8.0 * static_cast<double>(packed.size()) / kValues;
}

// Integer columns: int64 kinds 1, 2, 3.
BENCHMARK_CAPTURE(decode_page, int64_keys_base_width, kKeys, coder_family::kInt64, 1);
BENCHMARK_CAPTURE(decode_page, int64_keys_base_width7, kKeys, coder_family::kInt64, 2);
BENCHMARK_CAPTURE(decode_page, int64_keys_numlen, kKeys, coder_family::kInt64, 3);
BENCHMARK_CAPTURE(zstd_compress, int64_keys, kKeys);
BENCHMARK_CAPTURE(zstd_decompress, int64_keys, kKeys);
BENCHMARK_CAPTURE(decode_page, int64_random_base_width, kRandomInts, coder_family::kInt64, 1);
BENCHMARK_CAPTURE(decode_page, int64_random_base_width7, kRandomInts, coder_family::kInt64, 2);
BENCHMARK_CAPTURE(decode_page, int64_random_numlen, kRandomInts, coder_family::kInt64, 3);
BENCHMARK_CAPTURE(zstd_compress, int64_random, kRandomInts);
BENCHMARK_CAPTURE(zstd_decompress, int64_random, kRandomInts);

// Double columns: kinds 1 and 2.
BENCHMARK_CAPTURE(decode_page, double_grid_base_width, kGridDoubles, coder_family::kDouble, 1);
BENCHMARK_CAPTURE(decode_page, double_grid_numlen, kGridDoubles, coder_family::kDouble, 2);
BENCHMARK_CAPTURE(zstd_compress, double_grid, kGridDoubles);
BENCHMARK_CAPTURE(zstd_decompress, double_grid, kGridDoubles);
BENCHMARK_CAPTURE(decode_page, double_random_base_width, kRandomDoubles, coder_family::kDouble, 1);
BENCHMARK_CAPTURE(decode_page, double_random_numlen, kRandomDoubles, coder_family::kDouble, 2);
BENCHMARK_CAPTURE(zstd_compress, double_random, kRandomDoubles);
BENCHMARK_CAPTURE(zstd_decompress, double_random, kRandomDoubles);

BENCHMARK_CAPTURE(decode_page, double_coords_base_width, kCoordinates, coder_family::kDouble, 1);
BENCHMARK_CAPTURE(decode_page, double_coords_numlen, kCoordinates, coder_family::kDouble, 2);
BENCHMARK_CAPTURE(zstd_compress, double_coords, kCoordinates);
BENCHMARK_CAPTURE(zstd_decompress, double_coords, kCoordinates);

// Float columns: kind 1.
BENCHMARK_CAPTURE(decode_page, float_grid, kGridFloats, coder_family::kFloat, 1);
BENCHMARK_CAPTURE(zstd_compress, float_grid, kGridFloats);
BENCHMARK_CAPTURE(zstd_decompress, float_grid, kGridFloats);
BENCHMARK_CAPTURE(decode_page, float_random, kRandomFloats, coder_family::kFloat, 1);
BENCHMARK_CAPTURE(zstd_compress, float_random, kRandomFloats);
BENCHMARK_CAPTURE(zstd_decompress, float_random, kRandomFloats);

// Writing floating-point sections.
BENCHMARK_CAPTURE(encode_page, double_grid_base_width, kGridDoubles, coder_family::kDouble, 1);
BENCHMARK_CAPTURE(encode_page, double_grid_numlen, kGridDoubles, coder_family::kDouble, 2);
BENCHMARK_CAPTURE(encode_page, double_coords_base_width, kCoordinates, coder_family::kDouble, 1);
BENCHMARK_CAPTURE(encode_page, double_coords_numlen, kCoordinates, coder_family::kDouble, 2);
BENCHMARK_CAPTURE(encode_page, float_grid, kGridFloats, coder_family::kFloat, 1);
BENCHMARK_CAPTURE(encode_page, float_random, kRandomFloats, coder_family::kFloat, 1);

}  // namespace
