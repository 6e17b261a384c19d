// String column decoding: one leaf page of 512 values per string coder kind, read the way
// a tree page reads it (coder kind, rebuild, reset, presence mask, values into the page's
// rows, text copied into the page's arena), against zstd on the same column (the values
// with their zero bytes, one after the other; decompressed, then split into the rows).
//
// Columns (generated from fixed seeds; values repeat the way attribute columns do):
//   streets   street names: a name, a type ("Street", "Rue de la", "Straße", ...) and now
//             and then a house number; some names in UTF-8 beyond ASCII
//   places    place names built from syllables, with prefixes and suffixes
//   numbers   numbers as text: house numbers, counts and decimals
//
// Kinds: 1 dictionary (huff), 2 plain bytes (std), 3 Burrows-Wheeler (the whole area one
// block). Counters: items_per_second = strings decoded per second; bytes_per_string = the
// section's bytes (kind and mask included), or zstd's compressed bytes, per string.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/base/arena.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace {

constexpr int kValues = 512;

enum column_kind : int { kStreets, kPlaces, kNumbers };

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; }

// A value from a small pool of distinct values, skewed so that some recur often.
template <class Make>
std::vector<std::string> skewed_column(std::mt19937& rng, int distinct, Make make) {
  std::vector<std::string> pool;
  for (int i = 0; i < distinct; ++i) pool.push_back(make());
  std::vector<std::string> column;
  std::geometric_distribution<int> rank(0.02);
  for (int i = 0; i < kValues; ++i) column.push_back(pool[static_cast<size_t>(rank(rng)) % pool.size()]);
  return column;
}

std::vector<std::string> column_values(int column) {
  std::mt19937 rng(static_cast<unsigned>(column) + 17);
  switch (column) {
    case kStreets: {
      const std::vector<std::string> names = {
          "Main", "Oak", "Church", "High", "Station", "Mill", "Park", "Victoria", "Green", "Manor", "Kings", "Queens",
          "Alexander", "Friedrich", "Gare", "Paix", "Roma", "Garibaldi", "Z\xc3\xbcricher", "M\xc3\xbchlen",
          "Sankt-Georg", "Linden", "Birken", "Wilhelm", "Lessing", "Goethe", "Schiller", "Mozart", "Rivoli", "Verdi"};
      const std::vector<std::string> types = {"Street", "Road",        "Lane",     "Avenue", "Rue de la", "Via",
                                              "Stra\xc3\x9f" "e", "Weg", "Platz",    "Close",  "Drive",     "Allee"};
      return skewed_column(rng, 300, [&] {
        const std::string type = pick(rng, types);
        const std::string name = pick(rng, names);
        const bool leading = type == "Rue de la" || type == "Via";
        std::string s = leading ? type : name;
        s += ' ';
        s += leading ? name : type;
        if (rng() % 4 == 0) {
          s += ' ';
          s += std::to_string(1 + rng() % 180);
        }
        return s;
      });
    }
    case kPlaces: {
      const std::vector<std::string> syllables = {"ka", "lem", "berg", "nor", "dh", "avn", "sa", "li", "ton", "wick",
                                                  "ham", "stad", "vik", "an", "dor", "fel", "ros", "mar", "kirch", "au"};
      const std::vector<std::string> prefixes = {"", "", "", "Bad ", "St. ", "Sankt ", "Nieder", "Ober", "Le "};
      const std::vector<std::string> suffixes = {"", "", "", "", "-on-Sea", " am See", "-les-Bains", " Hills"};
      return skewed_column(rng, 250, [&] {
        std::string s = pick(rng, syllables);
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) s += pick(rng, syllables);
        std::string name = pick(rng, prefixes);  // the prefix drawn before the suffix
        name += s;
        name += pick(rng, suffixes);
        return name;
      });
    }
    default:
      return skewed_column(rng, 400, [&] {
        switch (rng() % 3) {
          // Each number drawn before what follows it.
          case 0: {
            std::string text = std::to_string(1 + rng() % 250);
            if (rng() % 8 == 0) text += "a";
            return text;
          }
          case 1: return std::to_string(rng() % 100000);
          default: {
            std::string text = std::to_string(rng() % 1000);
            text += "." + std::to_string(10 + rng() % 90);
            return text;
          }
        }
      });
  }
}

// The column as zstd sees it: every value and its zero byte.
std::string raw_column(int column) {
  std::string raw;
  for (const std::string& v : column_values(column)) {
    raw += v;
    raw.push_back('\0');
  }
  return raw;
}

// One leaf page of one string column: rows, context with an arena, coder and section.
struct page_t {
  static constexpr int32_t kCode = 7;
  qzd::aggr_t layout{1, &kCode};
  std::vector<std::unique_ptr<qzd::page_row_t>> rows;
  std::vector<qzd::page_row_t*> entries;
  qzd::arena_t arena;
  qzd::coder_context_t context;
  qzd::column_coder_t coder;
  std::vector<uint8_t> section;
  std::vector<std::string> values;

  page_t(int column, int32_t kind) : values(column_values(column)) {
    qzd::install_column_coders();
    for (int i = 0; i < kValues; ++i) {
      rows.push_back(std::make_unique<qzd::page_row_t>(layout, nullptr));
      entries.push_back(rows.back().get());
      qzd::bytes_value_t* cell = nullptr;
      layout.value_ptr_string(*rows.back(), 0, &cell);
      const std::string& v = values[static_cast<size_t>(i)];
      cell->assign({reinterpret_cast<const uint8_t*>(v.data()), static_cast<int32_t>(v.size()), 0}, true);
    }
    context.entries = entries.data();
    context.entry_count = kValues;
    context.layout = &layout;
    context.arena = &arena;
    context.page_size = 8192;
    coder.create(qzd::coder_family::kString, kind, &context, 0);
    coder->recompute_size();
    section.resize(1 << 20);
    qzd::bit_writer_t w(section.data(), section.size());
    w.put_vluint7(static_cast<uint32_t>(kind));
    coder->encode(w);
    section.resize(static_cast<size_t>(w.finish()));
  }
  ~page_t() {
    coder.clear();
    for (auto& r : rows) layout.clear_row(*r);
  }
};

void decode_page(benchmark::State& state, int column, int32_t kind) {
  page_t page(column, kind);
  qzd::bytes_value_t* last = nullptr;
  page.layout.value_ptr_string(*page.rows[kValues - 1], 0, &last);
  for (auto _ : state) {
    page.arena.clear();
    qzd::bit_reader_t r(page.section.data(), page.section.size());
    qzd::read_column(page.coder, r);
    benchmark::DoNotOptimize(last->data);
  }
  // A last check that the page reads back what was written.
  for (int i = 0; i < kValues; ++i) {
    qzd::bytes_value_t* cell = nullptr;
    page.layout.value_ptr_string(*page.rows[static_cast<size_t>(i)], 0, &cell);
    if (std::string(reinterpret_cast<const char*>(cell->data), static_cast<size_t>(cell->length)) !=
        page.values[static_cast<size_t>(i)])
      state.SkipWithError("page did not read back");
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bytes_per_string"] = static_cast<double>(page.section.size()) / kValues;
}

void zstd_decode(benchmark::State& state, int column) {
  const std::string raw = raw_column(column);
  std::vector<uint8_t> packed(ZSTD_compressBound(raw.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
  std::vector<uint8_t> out(raw.size());
  std::vector<qzd::bytes_value_t> cells(kValues);
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  for (auto _ : state) {
    const size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), packed.data(), packed.size());
    // Split into the rows, as a page's cells would point at them.
    const uint8_t* p = out.data();
    const uint8_t* end = out.data() + n;
    for (qzd::bytes_value_t& c : cells) {
      const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
      c.data = p;
      c.length = static_cast<int32_t>(zero - p);
      p = zero + 1;
    }
    benchmark::DoNotOptimize(cells.data());
  }
  ZSTD_freeDCtx(dctx);
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bytes_per_string"] = static_cast<double>(packed.size()) / kValues;
}

BENCHMARK_CAPTURE(decode_page, streets_huff, kStreets, 1);
BENCHMARK_CAPTURE(decode_page, streets_std, kStreets, 2);
BENCHMARK_CAPTURE(decode_page, streets_bwt, kStreets, 3);
BENCHMARK_CAPTURE(zstd_decode, streets, kStreets);
BENCHMARK_CAPTURE(decode_page, places_huff, kPlaces, 1);
BENCHMARK_CAPTURE(decode_page, places_std, kPlaces, 2);
BENCHMARK_CAPTURE(decode_page, places_bwt, kPlaces, 3);
BENCHMARK_CAPTURE(zstd_decode, places, kPlaces);
BENCHMARK_CAPTURE(decode_page, numbers_huff, kNumbers, 1);
BENCHMARK_CAPTURE(decode_page, numbers_std, kNumbers, 2);
BENCHMARK_CAPTURE(decode_page, numbers_bwt, kNumbers, 3);
BENCHMARK_CAPTURE(zstd_decode, numbers, kNumbers);

}  // namespace
