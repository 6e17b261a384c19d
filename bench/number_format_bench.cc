// Number formats on the values a label or card shows, against the C library's "%'.*f".
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/number_format.h"
#include "platform/locale.h"

namespace {

constexpr double kValues[] = {1234.5, 0.000123, 98765432.125, -42.0, 3.14159265, 1e-5, 7.0, 250000.75};

// Formats the values in turn, one a benchmark step.
template <class Format>
void format_values(benchmark::State& state, Format& f) {
  size_t i = 0;
  for (auto _ : state) {
    auto text = f.FormatDouble(kValues[i++ % std::size(kValues)]);
    benchmark::DoNotOptimize(text.c_str());
  }
}

void BM_DecimalFormat(benchmark::State& state) {
  DecimalFormat f;
  f.use_grouping = true;
  format_values(state, f);
}
BENCHMARK(BM_DecimalFormat)->ThreadRange(1, 4);

void BM_DecimalFormatSignificant(benchmark::State& state) {
  DecimalFormat f;
  f.rounding_mode = 1;
  f.rounding_digits = 4;
  format_values(state, f);
}
BENCHMARK(BM_DecimalFormatSignificant);

void BM_CurrencyFormat(benchmark::State& state) {
  CurrencyFormat f;
  format_values(state, f);
}
BENCHMARK(BM_CurrencyFormat);

void BM_FractionFormat(benchmark::State& state) {
  FractionFormat f;
  format_values(state, f);
}
BENCHMARK(BM_FractionFormat);

// The locale formatting step alone, on a ready number text.
void BM_PlatformFormatNumber(benchmark::State& state) {
  platform::NumberLayout layout = platform::number_layout(platform::LocaleInfo{});
  layout.num_digits = 6;
  layout.grouping = 3;
  for (auto _ : state) {
    auto text = platform::format_number(u"98765432.125000", layout);
    benchmark::DoNotOptimize(text->data());
  }
}
BENCHMARK(BM_PlatformFormatNumber);

// The peer: the C library's fixed notation with grouping (in the "C" locale the grouping
// flag does nothing, so this is the cost of the digits alone).
void BM_SnprintfFixed(benchmark::State& state) {
  char buffer[64];
  size_t i = 0;
  for (auto _ : state) {
    std::snprintf(buffer, sizeof buffer, "%'.6f", kValues[i++ % std::size(kValues)]);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfFixed);

}  // namespace
